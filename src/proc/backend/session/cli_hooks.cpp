// Session hooks kept in the CLIs' own global configuration: Kimi Code's
// managed block in config.toml, Grok's hook file and pager setting. Every
// file is rewritten only when its text changes, and a file of the user's that
// is not UTF-8 text is never rebuilt from nothing.
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/session.hpp"
#include "util/utf8.hpp"

namespace backend::session {

namespace {

namespace fs = std::filesystem;
using Err = tl::unexpected<std::string>;

constexpr std::string_view KIMI_BEGIN = "# BEGIN WENDRIX MANAGED SESSION HOOK";
constexpr std::string_view KIMI_END = "# END WENDRIX MANAGED SESSION HOOK";

// The file's text; a missing file is empty. Anything that is not UTF-8 text
// stays as it is.
tl::expected<std::string, std::string> read_config_text(const fs::path& file, std::string_view what) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::string();
  std::ifstream in(file, std::ios::binary);
  if (!in) return Err(fmt::format("read {} {}: cannot be opened; left unchanged", what, file.string()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err(fmt::format("read {} {}: read failed; left unchanged", what, file.string()));
  if (!util::utf8::valid(text))
    return Err(fmt::format("read {} {}: not valid UTF-8 text; left unchanged", what, file.string()));
  return text;
}

// `"<executable>" <flag>`; a path with a double quote cannot be quoted so.
tl::expected<std::string, std::string> hook_command(const std::optional<fs::path>& executable, std::string_view flag) {
  if (!executable || executable->empty()) return Err(std::string("resolve Wendrix executable"));
  const std::string path = util::utf8::lossy(executable->native());
  if (path.find('"') != std::string::npos)
    return Err(std::string("the executable's path holds a double quote; refusing to install a hook"));
  return fmt::format("\"{}\" {}", path, flag);
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    lines.emplace_back(text.substr(pos, end - pos));
    pos = last ? text.size() : end + 1;
  }
  return lines;
}

bool names_kimi_hook(const std::string& line) {
  return line.find("--capture-kimi-session") != std::string::npos ||
         line.find("--inject-kimi-task-instructions") != std::string::npos ||
         line.find("--publish-kimi-tasks") != std::string::npos;
}

tl::expected<void, std::string> store_if_changed(const fs::path& file, const std::string& old_text,
                                                 const std::string& new_text, std::string_view what) {
  if (new_text == old_text) return {};
  if (auto w = write_atomic(file, new_text); !w) return Err(fmt::format("write {} {}: {}", what, file.string(), w.error()));
  return {};
}

}  // namespace

std::string strip_stray_wendrix_hooks(std::string_view text) {
  std::string out;
  std::vector<std::string> pending;
  bool in_entry = false;
  auto emit = [&](const std::string& l) { out += l + "\n"; };
  auto flush = [&] {
    bool ours = false;
    for (const auto& l : pending) ours = ours || names_kimi_hook(l);
    if (!ours)
      for (const auto& l : pending) emit(l);
    pending.clear();
  };
  for (auto line : split_lines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view t = util::utf8::trim(line);
    if (t == "[[hooks]]") {
      flush();
      pending.push_back(line);
      in_entry = true;
    } else if (in_entry && !t.empty() && t.front() == '[') {
      flush();
      in_entry = false;
      emit(line);
    } else if (in_entry) {
      pending.push_back(line);
    } else {
      emit(line);
    }
  }
  flush();
  return out;
}

tl::expected<void, std::string> ensure_kimi_hook_at(const fs::path& config, const std::optional<fs::path>& executable) {
  std::vector<std::string> commands;
  for (const char* flag : {"--capture-kimi-session", "--inject-kimi-task-instructions", "--publish-kimi-tasks"}) {
    auto c = hook_command(executable, flag);
    if (!c) return Err(c.error());
    // A JSON string literal is also a TOML basic string.
    commands.push_back(nlohmann::json(*c).dump());
  }
  const std::string block = fmt::format(
      "{}\n[[hooks]]\nevent = \"SessionStart\"\ncommand = {}\n\n[[hooks]]\nevent = \"UserPromptSubmit\"\ncommand = "
      "{}\n\n[[hooks]]\nevent = \"PostToolUse\"\nmatcher = \"^TodoList$\"\ncommand = {}\n{}",
      KIMI_BEGIN, commands[0], commands[1], commands[2], KIMI_END);

  auto old = read_config_text(config, "Kimi config");
  if (!old) return Err(old.error());
  std::string_view text = *old, before = text, after;
  if (auto b = text.find(KIMI_BEGIN); b != std::string_view::npos) {
    if (auto e = text.find(KIMI_END, b); e != std::string_view::npos) {
      before = text.substr(0, b);
      after = text.substr(e + KIMI_END.size());
    }
  }
  std::string head = strip_stray_wendrix_hooks(before), tail = strip_stray_wendrix_hooks(after);
  head = std::string(util::utf8::trim_end(head));
  std::string_view t = tail;
  while (!t.empty() && (t.front() == '\n' || t.front() == '\r')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);

  std::string next = head.empty() ? std::string() : head + "\n\n";
  next += block;
  if (!t.empty()) next += "\n" + std::string(t);
  next += "\n";
  if (next == *old) return {};
  std::error_code ec;
  fs::create_directories(config.parent_path(), ec);
  if (ec) return Err(fmt::format("create Kimi config folder {}: {}", config.parent_path().string(), ec.message()));
  return store_if_changed(config, *old, next, "Kimi config");
}

tl::expected<void, std::string> ensure_grok_hook(const fs::path& home, const std::optional<fs::path>& executable) {
  auto command = hook_command(executable, "--publish-cli-session");
  if (!command) return Err(command.error());
  if (home.empty()) return Err(std::string("Grok config home is unavailable"));
  if (command->find('$') != std::string::npos)
    return Err(std::string("Grok expands `$` inside a hook command; refusing to install one"));
  using J = nlohmann::ordered_json;
  const J hook = J{{"type", "command"}, {"command", *command}};
  const J doc = J{{"hooks", J{{"SessionStart", J::array({J{{"hooks", J::array({hook})}}})}}}};
  const std::string bytes = doc.dump(2);
  const fs::path file = home / ".grok" / "hooks" / "wendrix-session.json";
  auto old = read_config_text(file, "Grok hook");
  if (!old) return Err(old.error());
  return store_if_changed(file, *old, bytes, "Grok hook");
}

tl::expected<void, std::string> ensure_grok_pager_setting(const fs::path& home) {
  if (home.empty()) return Err(std::string("Grok config home is unavailable"));
  const fs::path file = home / ".grok" / "pager.toml";
  auto old = read_config_text(file, "Grok pager");
  if (!old) return Err(old.error());
  constexpr std::string_view SETTING = "disable_plugins = true";
  std::string next;
  if (util::utf8::trim_end(*old).empty()) {
    next = std::string(SETTING) + "\n";
  } else {
    auto lines = split_lines(*old);
    bool replaced = false;
    for (auto& line : lines) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      std::string_view t = util::utf8::trim(line);
      if (t.rfind("disable_plugins", 0) != 0) continue;
      t.remove_prefix(std::string_view("disable_plugins").size());
      t = util::utf8::trim(t);
      if (t.empty() || t.front() != '=') continue;
      line = std::string(SETTING);
      replaced = true;
    }
    if (!replaced) {
      if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
      lines.emplace_back(SETTING);
    }
    for (const auto& l : lines) next += l + "\n";
  }
  return store_if_changed(file, *old, next, "Grok pager");
}

}  // namespace backend::session
