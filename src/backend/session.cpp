#include "backend/session.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/session_table.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace backend::session {

namespace fs = std::filesystem;
using engine_driver::BuiltinEngineId;
using session_table::CaptureMethod;

namespace {

std::uint64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string uuid_hex() {
  std::string u = util::random::uuid_v4();
  u.erase(std::remove(u.begin(), u.end(), '-'), u.end());
  return u;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view s) { return std::all_of(s.begin(), s.end(), is_hex); }

bool hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

bool any_uuid_form(std::string_view s) {
  if (s.size() == 32) return all_hex(s);
  if (hyphenated_uuid(s)) return true;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') return hyphenated_uuid(s.substr(1, 36));
  if (s.size() == 45 && util::utf8::ascii_iequals(s.substr(0, 9), "urn:uuid:")) return hyphenated_uuid(s.substr(9));
  return false;
}

bool prefixed_word(std::string_view s, std::string_view prefix) {
  if (s.size() <= prefix.size() || s.substr(0, prefix.size()) != prefix) return false;
  for (char c : s.substr(prefix.size())) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string file_name_safe(std::string_view s) {
  std::string out;
  std::string text = util::utf8::lossy(s);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = util::utf8::next(text, i);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out.push_back(ok ? static_cast<char>(c) : '_');
  }
  return out;
}

bool mints_session_id(BuiltinEngineId e) {
  return e == BuiltinEngineId::ClaudeCode || e == BuiltinEngineId::Grok;
}

bool resume_is_available(BuiltinEngineId engine, const std::string& id) {
  return valid_session_id(engine, id) && session_table::rules(engine).resume_argv(id).has_value();
}

std::string text_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The last complete capture record of this launch in its capture log.
std::optional<std::string> read_capture_log(BuiltinEngineId engine, const std::string& agent_id,
                                            const std::string& folder, const fs::path& cache_root,
                                            const PersistedSession& binding) {
  std::ifstream in(capture_path(cache_root, agent_id, binding.nonce), std::ios::binary);
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a last line without its line feed may still be being written
    if (!util::utf8::valid(line)) break;
    auto rec = nlohmann::json::parse(line, nullptr, false);
    if (rec.is_discarded() || !rec.is_object()) continue;
    if (text_of(rec, "agent_id") != agent_id || text_of(rec, "engine") != engine.id() ||
        text_of(rec, "nonce") != binding.nonce || !same_path(text_of(rec, "cwd"), folder))
      continue;
    if (engine == BuiltinEngineId::OpenCode) {
      auto parent = rec.find("parent_id");
      if (parent != rec.end() && !parent->is_null()) continue;
    }
    std::string id = text_of(rec, "session_id");
    if (valid_session_id(engine, id)) found = id;
  }
  return found;
}

// Claude Code keeps a conversation only while its transcript is filed for
// the folder; one filed under another project folder is copied over.
bool ensure_claude_transcript(const fs::path& projects, const std::string& folder, const std::string& id) {
  const fs::path target = projects / claude_project_slug(folder);
  const std::string name = id + ".jsonl";
  std::error_code ec;
  if (fs::is_regular_file(target / name, ec)) return true;
  fs::directory_iterator it(projects, ec);
  if (ec) return true;
  std::optional<fs::path> source;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code fe;
    if (fs::is_regular_file(it->path() / name, fe)) {
      source = it->path();
      break;
    }
  }
  if (!source) return false;
  if (!fs::is_directory(target, ec)) return true;
  // The conversation id stays out of the log line.
  auto fail = [&](const std::string& what) {
    spdlog::warn("could not restore a re-filed Claude transcript; the pane starts a new conversation: {}", what);
    return false;
  };
  fs::copy_file(*source / name, target / name, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("restore transcript: " + ec.message());
  if (fs::is_directory(*source / id, ec)) {
    fs::copy(*source / id, target / id, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("restore sidecar: " + ec.message());
  }
  return true;
}

std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

fs::path capture_path(const fs::path& cache_root, std::string_view agent_id, std::string_view nonce) {
  return cache_root / "sessions" / "captures" / file_name_safe(agent_id) / (file_name_safe(nonce) + ".jsonl");
}

std::filesystem::path claude_projects_dir() {
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir) return std::filesystem::path(dir) / "projects";
  auto home = home_dir();
  if (home.empty()) return "projects";
  return home / ".claude" / "projects";
}

std::string_view restore_name(SessionRestore r) {
  switch (r) {
    case SessionRestore::Resumed: return "resumed";
    case SessionRestore::Fresh: return "fresh";
    case SessionRestore::FreshUnverified: return "fresh-unverified";
  }
  return "fresh";
}

bool valid_session_id(BuiltinEngineId engine, std::string_view id) {
  if (!session_table::is_hygienic_session_id(id) || id.size() > 160) return false;
  for (std::size_t i = 0; i < id.size();) {
    if (util::utf8::is_space(util::utf8::next(id, i))) return false;
  }
  switch (engine.value()) {
    case BuiltinEngineId::OpenCode: return prefixed_word(id, "ses_");
    case BuiltinEngineId::KimiCode: return prefixed_word(id, "session_");
    default: return any_uuid_form(id);
  }
}

bool valid_nonce(std::string_view nonce) { return nonce.size() == 32 && all_hex(nonce); }

bool same_path(std::string_view a, std::string_view b) {
  auto clean = [](std::string_view s) {
    s = util::utf8::trim(s);
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
  };
  const std::string ca = clean(a), cb = clean(b);
  if (ca.empty() || cb.empty()) return ca == cb;
  std::error_code ea, eb;
  fs::path pa = fs::canonical(ca, ea), pb = fs::canonical(cb, eb);
  if (!ea && !eb) return pa == pb;
  return ca == cb;
}

void set_env(std::vector<std::pair<std::string, std::string>>& env, const std::string& name, const std::string& value) {
  for (auto& [k, v] : env) {
    if (k == name) {
      v = value;
      return;
    }
  }
  env.emplace_back(name, value);
}

std::optional<std::string> resolve_capture(BuiltinEngineId engine, const std::string& agent_id, const fs::path& cwd,
                                           const fs::path& cache_root, const PersistedSession& binding) {
  const std::string folder = util::utf8::lossy(cwd.native());
  if (binding.engine != engine.id() || !same_path(binding.cwd, folder) || !valid_nonce(binding.nonce))
    return std::nullopt;
  switch (engine.value()) {
    case BuiltinEngineId::ClaudeCode:
    case BuiltinEngineId::OpenCode:
    case BuiltinEngineId::KimiCode:
    case BuiltinEngineId::Grok: return read_capture_log(engine, agent_id, folder, cache_root, binding);
    default:
      // The readers of Codex, Antigravity and Muse session stores are not
      // part of this build: nothing is found, so the pane starts fresh.
      return std::nullopt;
  }
}

PreparedSession prepare_launch(BuiltinEngineId engine, const std::string& agent_id, const fs::path& cwd,
                               const fs::path& cache_root, const fs::path& claude_projects_dir,
                               PersistedSession stored, bool was_running) {
  const std::uint64_t now = now_ms();
  const std::string engine_id(engine.id());
  const std::string folder = util::utf8::lossy(cwd.native());
  const bool same_engine_folder = stored.engine == engine_id && same_path(stored.cwd, folder);
  const bool identity_holds = same_engine_folder && valid_nonce(stored.nonce) && stored.issued_at_ms != 0;

  PersistedSession b;
  if (same_engine_folder) {
    b = stored;
    if (!b.id.empty() && !valid_session_id(engine, b.id)) {
      b.id.clear();
      b.ready = false;
    }
  }
  if (auto captured = resolve_capture(engine, agent_id, cwd, cache_root, b)) {
    b.id = *captured;
    b.ready = true;
  }
  if (!b.id.empty()) {
    bool ok = true;
    if (engine == BuiltinEngineId::Antigravity) {
      ok = false;  // the Antigravity conversation store is not read in this build
    } else if (engine == BuiltinEngineId::ClaudeCode) {
      ok = ensure_claude_transcript(claude_projects_dir, folder, b.id);
    }
    if (!ok) {
      b.id.clear();
      b.ready = false;
    }
  }
  if (was_running && identity_holds && mints_session_id(engine) && valid_session_id(engine, b.id)) b.ready = true;

  PreparedSession p{{}, agent_id, cwd, cache_root, {}, SessionRestore::Fresh, engine};
  const SessionRestore not_resumed = was_running ? SessionRestore::FreshUnverified : SessionRestore::Fresh;
  if (b.ready && resume_is_available(engine, b.id)) {
    p.launch = {SessionLaunch::Resume, b.id};
    p.restore = SessionRestore::Resumed;
    b.ready = true;
  } else if (mints_session_id(engine)) {
    std::string id = valid_session_id(engine, b.id) ? b.id : util::random::uuid_v4();
    p.launch = {SessionLaunch::Fresh, id};
    b.id = id;
    p.restore = not_resumed;
    b.ready = false;
  } else {
    p.launch = {SessionLaunch::Capture, ""};
    b.id.clear();
    p.restore = not_resumed;
  }
  b.workspace_id.clear();
  b.engine = engine_id;
  b.engine_version.clear();  // the engine version probe is not part of this build
  b.engine_source = "builtin";
  b.cwd = folder;
  b.resume_strategy = "provider-session-id";
  b.nonce = uuid_hex();
  b.issued_at_ms = now;
  p.binding = std::move(b);
  return p;
}

bool PreparedSession::captures_by_preamble_marker() const {
  return session_table::rules(engine).capture == CaptureMethod::TranscriptMarker;
}

void PreparedSession::add_capture_env(engine_driver::LaunchSpec& l) const {
  set_env(l.env, "WENDRIX_SESSION_AGENT_ID", agent_id);
  set_env(l.env, "WENDRIX_SESSION_ENGINE", std::string(engine.id()));
  set_env(l.env, "WENDRIX_SESSION_NONCE", binding.nonce);
  set_env(l.env, "WENDRIX_SESSION_CWD", util::utf8::lossy(cwd.native()));
  set_env(l.env, "WENDRIX_SESSION_CAPTURE",
          util::utf8::lossy(capture_path(cache_root, agent_id, binding.nonce).native()));
}

tl::expected<void, std::string> PreparedSession::augment(engine_driver::LaunchSpec& l) const {
  const auto& rules = session_table::rules(engine);
  std::optional<std::vector<std::string>> session_args;
  if (launch.kind == SessionLaunch::Fresh) session_args = rules.fresh_argv(launch.id);
  if (launch.kind == SessionLaunch::Resume) session_args = rules.resume_argv(launch.id);
  if (session_args) l.argv.insert(l.argv.end(), session_args->begin(), session_args->end());

  std::optional<std::string> prompt = std::move(l.first_prompt);
  l.first_prompt.reset();
  if (prompt) {
    if (auto args = session_table::prompt_rules(engine).first_prompt_argv(*prompt)) {
      std::size_t total = 1 + 512;
      for (std::size_t i = 0; i < l.argv.size(); ++i) total += session_table::quoted_utf16_len(l.argv[i]) + (i ? 1 : 0);
      for (const auto& a : *args) total += session_table::quoted_utf16_len(a) + 1;
      if (total <= 32767) l.first_prompt_argv = std::move(*args);
    }
  }
  // Hook installation into the engines' own configuration is not part of
  // this build; the capture environment still names the launch.
  switch (engine.value()) {
    case BuiltinEngineId::ClaudeCode:
    case BuiltinEngineId::OpenCode:
    case BuiltinEngineId::KimiCode:
    case BuiltinEngineId::Grok: add_capture_env(l); break;
    default: break;
  }
  return {};
}

std::string claude_project_slug(std::string_view folder) {
  std::string text = util::utf8::lossy(folder), out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = util::utf8::next(text, i);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(ok ? static_cast<char>(c) : '-');
  }
  return out;
}

std::string truncate_preview(std::string_view text) {
  std::string t(util::utf8::trim(text));
  for (char& c : t)
    if (c == '\r' || c == '\n') c = ' ';
  if (util::utf8::char_count(t) <= 120) return t;
  std::size_t i = 0;
  for (int n = 0; n < 120; ++n) util::utf8::next(t, i);
  return t.substr(0, i) + "\u2026";
}

std::string claude_transcript_preview(const fs::path& transcript) {
  std::ifstream in(transcript, std::ios::binary);
  if (!in) return {};
  std::string preview, line;
  for (int n = 0; n < 40 && std::getline(in, line); ++n) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    const std::string type = text_of(j, "type");
    if (type == "summary" && j.contains("summary") && j["summary"].is_string())
      return truncate_preview(j["summary"].get<std::string>());
    if (!preview.empty() || type != "user") continue;
    auto msg = j.find("message");
    if (msg == j.end() || !msg->is_object()) continue;
    auto content = msg->find("content");
    if (content == msg->end()) continue;
    std::string text;
    if (content->is_string()) {
      text = content->get<std::string>();
    } else if (content->is_array()) {
      for (const auto& e : *content) {
        if (e.is_object() && e.contains("text") && e["text"].is_string()) {
          text = e["text"].get<std::string>();
          break;
        }
      }
    }
    if (!util::utf8::trim(text).empty()) preview = truncate_preview(text);
  }
  return preview;
}

std::vector<ClaudeConversation> list_claude_conversations(const fs::path& projects_dir, std::string_view folder) {
  std::vector<ClaudeConversation> out;
  std::error_code ec;
  fs::directory_iterator it(projects_dir / claude_project_slug(folder), ec);
  if (ec) return out;
  const auto claude = BuiltinEngineId(BuiltinEngineId::ClaudeCode);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".jsonl") continue;
    const std::string stem = p.stem().string();
    if (!util::utf8::valid(stem) || !valid_session_id(claude, stem)) continue;
    std::error_code se;
    auto st = fs::symlink_status(p, se);
    if (se) continue;
    auto mtime = fs::last_write_time(p, se);
    if (se) continue;
    auto sys = std::chrono::file_clock::to_sys(mtime);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    if (ms < 0) continue;
    std::uint64_t size = fs::is_regular_file(st) ? fs::file_size(p, se) : 0;
    out.push_back({stem, static_cast<std::uint64_t>(ms), se ? 0 : size, claude_transcript_preview(p)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ClaudeConversation& a, const ClaudeConversation& b) { return a.modified_ms > b.modified_ms; });
  return out;
}

}  // namespace backend::session
