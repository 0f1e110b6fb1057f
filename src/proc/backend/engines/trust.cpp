#include "backend/engines/trust.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/engine_driver/unix.hpp"
#include "backend/session.hpp"
#include "storage.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace backend::engines::trust {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using engine_driver::BuiltinEngineId;

// How often a merge is redone when the file changes under it.
constexpr int MERGE_ATTEMPTS = 4;

struct Hook {
  std::mutex mu;
  std::function<void()> fn;
};

Hook& before_replace() {
  static Hook h;
  return h;
}

void run_before_replace() {
  std::function<void()> fn;
  {
    std::lock_guard lock(before_replace().mu);
    fn = before_replace().fn;
  }
  if (fn) fn();
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The file's bytes, none when it cannot be read.
std::optional<std::string> read_bytes(const fs::path& p) {
  auto r = util::fs::read_file(p);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// One merge: either an outcome without writing, or the new text.
using Merge = std::variant<TrustOutcome, std::string>;

Merge merge_claude(const std::optional<std::string>& text, const std::string& key) {
  if (!text) return TrustOutcome{Skipped{"Claude Code has not written its config yet"}};
  auto doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return TrustOutcome{Skipped{"Claude Code's config is not readable JSON"}};
  if (!doc.is_object()) return TrustOutcome{Skipped{"Claude Code's config is not a JSON object"}};
  std::string entry = key;
  if (auto projects = doc.find("projects"); projects != doc.end()) {
    if (!projects->is_object()) return TrustOutcome{Skipped{"Claude Code's config keeps projects in an unexpected shape"}};
    const std::string want = strip_trailing_slashes(key);
    bool trusted = false;
    std::optional<std::string> first;
    for (auto it = projects->begin(); it != projects->end(); ++it) {
      if (strip_trailing_slashes(it.key()) != want) continue;
      if (!first) first = it.key();
      if (!it->is_object()) continue;
      auto flag = it->find("hasTrustDialogAccepted");
      if (flag == it->end()) continue;
      if (!flag->is_boolean()) return TrustOutcome{Skipped{"Claude Code's trust flag is not a boolean"}};
      if (!flag->get<bool>()) return TrustOutcome{Skipped{"the user answered no to Claude Code's trust prompt"}};
      trusted = true;
    }
    if (trusted) return TrustOutcome{AlreadyTrusted{}};
    if (first) entry = *first;
  }
  Json& projects = doc["projects"];
  if (projects.is_null()) projects = Json::object();
  Json& e = projects[entry];
  if (e.is_null() && !projects.contains(entry)) e = Json::object();
  if (e.is_null()) e = Json::object();
  if (!e.is_object()) return TrustOutcome{Skipped{"that folder's entry is not a JSON object"}};
  e["hasTrustDialogAccepted"] = true;
  try {
    return doc.dump(2) + "\n";
  } catch (const Json::exception& ex) {
    return TrustOutcome{Failed{ex.what()}};
  }
}

// A "[projects.<quoted name>]" header's folder name, or none.
std::optional<std::string> parse_codex_project_header(std::string_view line) {
  line = util::utf8::trim(line);
  if (line.size() < 2 || line.front() != '[' || line.starts_with("[[") || line.back() != ']') return std::nullopt;
  std::string_view inner = util::utf8::trim(line.substr(1, line.size() - 2));
  if (!inner.starts_with("projects")) return std::nullopt;
  inner = util::utf8::trim_start(inner.substr(8));
  if (inner.empty() || inner.front() != '.') return std::nullopt;
  inner = util::utf8::trim_start(inner.substr(1));
  if (inner.size() < 2) return std::nullopt;
  if (inner.front() == '\'') {
    if (inner.back() != '\'') return std::nullopt;
    std::string_view body = inner.substr(1, inner.size() - 2);
    if (body.find('\'') != std::string_view::npos) return std::nullopt;
    return std::string(body);
  }
  if (inner.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '\\') {
      if (++i >= inner.size()) return std::nullopt;
      char n = inner[i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
    } else if (c == '"') {
      if (i + 1 != inner.size()) return std::nullopt;
      return out;
    } else {
      out += c;
    }
  }
  return std::nullopt;  // the closing quote was escaped or missing
}

Merge merge_codex(const std::optional<std::string>& read, bool missing, const std::string& key) {
  if (!read && !missing) return TrustOutcome{Failed{"read Codex config"}};
  const std::string text = read.value_or("");
  if (text.find("\"\"\"") != std::string::npos || text.find("'''") != std::string::npos)
    return TrustOutcome{Skipped{"Codex's config uses multi-line strings"}};
  std::vector<std::string_view> lines;
  {
    std::string_view rest(text);
    while (true) {
      auto nl = rest.find('\n');
      lines.push_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  const std::string want = strip_trailing_slashes(key);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto name = parse_codex_project_header(lines[i]);
    if (!name || strip_trailing_slashes(*name) != want) continue;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view l = util::utf8::trim(lines[j]);
      if (l.starts_with("[")) break;
      auto eq = l.find('=');
      if (eq == std::string_view::npos) continue;
      if (util::utf8::trim(l.substr(0, eq)) != "trust_level") continue;
      std::string_view v = util::utf8::trim(l.substr(eq + 1));
      while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
      if (v == "trusted") return TrustOutcome{AlreadyTrusted{}};
      return TrustOutcome{Skipped{"Codex's config already sets this folder's trust level"}};
    }
    return TrustOutcome{Skipped{"Codex's config already has a block for this folder, with no trust level"}};
  }
  for (std::size_t i = 0; i < key.size();) {
    char32_t c = util::utf8::next(key, i);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return TrustOutcome{Skipped{"the folder name cannot be written as a TOML key"}};
  }
  std::string quoted;
  if (key.find('\'') != std::string::npos) {
    quoted = "\"";
    for (char c : key) {
      if (c == '\\') quoted += "\\\\";
      else if (c == '"') quoted += "\\\"";
      else quoted += c;
    }
    quoted += '"';
  } else {
    quoted = "'" + key + "'";
  }
  const std::string nl = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const std::string block = "[projects." + quoted + "]" + nl + "trust_level = \"trusted\"" + nl;
  if (text.empty()) return block;
  std::string sep;
  if (text.ends_with(nl + nl)) sep = "";
  else if (text.ends_with(nl)) sep = nl;
  else sep = nl + nl;
  return text + sep + block;
}

// Runs the merge on the file's current bytes and writes its text, redoing
// the merge when the file changes between the read and the rename (the CLI
// rewrites its own file while it runs).
template <typename F>
TrustOutcome merge_and_write(const fs::path& path, F&& merge) {
  for (int attempt = 0; attempt < MERGE_ATTEMPTS; ++attempt) {
    std::error_code ec;
    const bool missing = !fs::exists(path, ec) && !ec;
    const auto before = read_bytes(path);
    Merge m = merge(before, missing);
    if (auto* outcome = std::get_if<TrustOutcome>(&m)) return *outcome;
    run_before_replace();
    auto outcome = write_merged(path, std::get<std::string>(m), [&] { return read_bytes(path) == before; });
    if (auto* f = std::get_if<Failed>(&outcome.value); f && f->error.starts_with("changed:")) continue;
    return outcome;
  }
  return {Failed{"the file kept changing while it was merged"}};
}

std::string home_dir() { return engine_driver::unix::home_dir(); }

}  // namespace

std::string TrustOutcome::note() const {
  if (auto* p = std::get_if<PreTrusted>(&value))
    return fmt::format("pre-trusted this folder in {}", util::utf8::lossy(p->file.native()));
  if (std::holds_alternative<AlreadyTrusted>(value)) return "folder already trusted";
  if (auto* s = std::get_if<Skipped>(&value)) return fmt::format("no folder pre-trust: {}", s->reason);
  return fmt::format("folder pre-trust failed: {}", std::get<Failed>(value).error);
}

bool pre_trust_enabled() {
  auto path = storage::pref_path();
  if (!path) return true;
  auto v = storage::load_ui_pref(*path, "wendrix.pre-trust-folders");
  return !(v && v->is_boolean() && !v->get<bool>());
}

void set_before_replace_for_tests(std::function<void()> hook) {
  std::lock_guard lock(before_replace().mu);
  before_replace().fn = std::move(hook);
}

TrustOutcome write_merged(const fs::path& path, const std::string& text, const std::function<bool()>& unchanged_since) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  struct stat st{};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  const mode_t mode = existed ? (st.st_mode & 07777) : 0600;
  util::fs::WriteOptions opts;
  opts.mode = mode;
  opts.exact_mode = true;
  opts.unique_tmp = true;
  if (auto old = read_bytes(path)) {
    fs::path backup = path;
    backup += ".wendrix-trust.bak";
    (void)util::fs::write_atomic(backup, *old, opts);
  }
  bool changed = false;
  if (unchanged_since) {
    opts.before_rename = [&] {
      changed = !unchanged_since();
      return !changed;
    };
  }
  auto written = util::fs::write_atomic(path, text, opts);
  if (changed) return {Failed{"changed: " + util::utf8::lossy(path.native())}};
  if (!written) return {Failed{written.error()}};
  return {PreTrusted{path}};
}

TrustOutcome preflight_trust_for_launch(BuiltinEngineId engine, const fs::path& folder) {
  if (!pre_trust_enabled()) return {Skipped{"turned off in Settings"}};
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) canonical = folder;
  std::string key = util::utf8::lossy(canonical.native());
  if (key.find_first_not_of('/') != std::string::npos) key = strip_trailing_slashes(key);
  if (!canonical.is_absolute()) return {Skipped{"the agent's folder is not an absolute path"}};
  const std::string home = home_dir();
  switch (engine.value()) {
    case BuiltinEngineId::ClaudeCode:
      return merge_and_write(fs::path(engine_driver::unix::join(home, ".claude.json")),
                             [&](const std::optional<std::string>& text, bool) { return merge_claude(text, key); });
    case BuiltinEngineId::Codex: {
      const char* ch = std::getenv("CODEX_HOME");
      const fs::path codex_home = ch && *ch ? fs::path(ch) : fs::path(engine_driver::unix::join(home, ".codex"));
      return merge_and_write(codex_home / "config.toml", [&](const std::optional<std::string>& text, bool missing) {
        return merge_codex(text, missing, key);
      });
    }
    case BuiltinEngineId::OpenCode:
    case BuiltinEngineId::KimiCode: return {Skipped{"this CLI has no known trusted-folder file"}};
    case BuiltinEngineId::Grok: return {Skipped{"Grok's folder trust is granted on its command line"}};
    case BuiltinEngineId::Antigravity: return {Skipped{"Wendrix does not write Antigravity's global settings file"}};
    case BuiltinEngineId::Muse: return {Skipped{"Duza Rovi's workspace trust is granted on its command line"}};
  }
  return {Skipped{"this CLI has no known trusted-folder file"}};
}

}  // namespace backend::engines::trust
