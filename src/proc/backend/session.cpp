#include "backend/session.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/engines/claude.hpp"
#include "backend/session_table.hpp"
#include "util/json_member.hpp"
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

bool mints_session_id(BuiltinEngineId e) {
  return e == BuiltinEngineId::ClaudeCode || e == BuiltinEngineId::Grok;
}

using util::json_member::text_of;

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
    if (auto copied = copy_tree(*source / id, target / id); !copied) return fail("restore sidecar: " + copied.error());
  }
  return true;
}


// A folder named by an environment variable when set and not empty, else
// the home folder joined with the fall-back; none without a home.
std::optional<fs::path> env_or_home(const char* var, const fs::path& under_home) {
  if (const char* v = std::getenv(var); v && *v) return fs::path(v);
  auto home = home_folder();
  if (home.empty()) return std::nullopt;
  return home / under_home;
}

// Modification time in milliseconds, following symbolic links.
std::optional<std::int64_t> mtime_ms(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

std::optional<nlohmann::ordered_json> json_line(const std::string& line) {
  auto j = nlohmann::ordered_json::parse(line, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::string otext(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Listed entries of a folder; a listing that fails gives none, unreadable
// entries are passed over.
std::vector<fs::directory_entry> entries_of(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  return out;
}

bool is_dir_following(const fs::directory_entry& e) {
  std::error_code ec;
  return fs::is_directory(e.path(), ec);
}

// A Codex rollout's first line: the session id of the agent's own thread in
// the folder, or none.
std::optional<std::string> codex_meta_id(const nlohmann::ordered_json& meta, std::string_view folder) {
  if (!meta.is_object() || otext(meta, "type") != "session_meta") return std::nullopt;
  auto pit = meta.find("payload");
  if (pit == meta.end() || !pit->is_object()) return std::nullopt;
  const auto& p = *pit;
  if (!otext(p, "parent_thread_id").empty() || !otext(p, "forked_from_id").empty()) return std::nullopt;
  if (auto ts = p.find("thread_source"); ts != p.end() && ts->is_string() && ts->get<std::string>() == "subagent")
    return std::nullopt;
  if (auto src = p.find("source"); src != p.end() && src->is_object() && src->contains("subagent")) return std::nullopt;
  auto cwd = p.find("cwd");
  if (cwd == p.end() || !cwd->is_string() || !same_path(cwd->get<std::string>(), folder)) return std::nullopt;
  auto id = p.find("id");
  if (id == p.end()) id = p.find("session_id");
  if (id == p.end() || !id->is_string()) return std::nullopt;
  std::string s = id->get<std::string>();
  if (!valid_session_id(BuiltinEngineId::Codex, s)) return std::nullopt;
  return s;
}

}  // namespace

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

fs::path home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

bool resume_is_available(BuiltinEngineId engine, const std::string& id) {
  return valid_session_id(engine, id) && session_table::rules(engine).resume_argv(id).has_value();
}

tl::expected<void, std::string> copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return tl::unexpected("create " + to.string() + ": " + ec.message());
  fs::directory_iterator it(from, ec);
  if (ec) return tl::unexpected("list " + from.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return tl::unexpected("list " + from.string() + ": " + ec.message());
    const fs::path target = to / it->path().filename();
    std::error_code se;
    const bool folder = fs::is_directory(fs::symlink_status(it->path(), se));
    if (se) return tl::unexpected("read " + it->path().string() + ": " + se.message());
    if (folder) {
      if (auto r = copy_tree(it->path(), target); !r) return r;
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, se);
      if (se) return tl::unexpected("copy " + it->path().string() + ": " + se.message());
    }
  }
  return {};
}

void remove_agent_cache(const fs::path& cache_root, std::string_view agent_id) {
  const std::string safe = file_name_safe(agent_id);
  // An empty name would stand for the whole captures folder.
  if (safe.empty() || cache_root.empty()) return;
  std::error_code ec;
  fs::remove_all(cache_root / "sessions" / "captures" / safe, ec);
  fs::remove_all(cache_root / "sessions" / "runtime" / "opencode" / safe, ec);
}

std::optional<fs::path> codex_sessions_dir() {
  auto home = env_or_home("CODEX_HOME", ".codex");
  if (!home) return std::nullopt;
  return *home / "sessions";
}

std::optional<fs::path> muse_sessions_dir() {
  auto data = env_or_home("XDG_DATA_HOME", fs::path(".local") / "share");
  if (!data) return std::nullopt;
  return *data / "muse" / "sessions";
}

std::optional<fs::path> antigravity_home() { return env_or_home("WENDRIX_AGY_HOME", fs::path(".gemini") / "antigravity-cli"); }

void collect_rollouts(const fs::path& dir, std::vector<fs::path>& out) {
  for (const auto& e : entries_of(dir)) {
    if (is_dir_following(e)) {
      collect_rollouts(e.path(), out);
      continue;
    }
    const std::string name = e.path().filename().string();
    if (!util::utf8::valid(name)) continue;
    if (name.size() >= 14 && name.rfind("rollout-", 0) == 0 && name.ends_with(".jsonl")) out.push_back(e.path());
  }
}

std::optional<std::string> resolve_codex_marker(std::string_view nonce, std::string_view folder,
                                                std::uint64_t issued_at_ms) {
  if (issued_at_ms == 0) return std::nullopt;
  const std::string marker = "<wendrix-session-owner nonce=\"" + std::string(nonce) + "\" />";
  auto dir = codex_sessions_dir();
  if (!dir) return std::nullopt;
  std::vector<fs::path> files;
  collect_rollouts(*dir, files);
  const std::int64_t window = 300'000;
  const std::int64_t since =
      issued_at_ms > static_cast<std::uint64_t>(window) ? static_cast<std::int64_t>(issued_at_ms) - window : 0;
  std::vector<std::pair<std::int64_t, fs::path>> recent;
  for (auto& f : files) {
    auto t = mtime_ms(f);
    if (t && *t >= since) recent.emplace_back(*t, std::move(f));
  }
  std::stable_sort(recent.begin(), recent.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [t, f] : recent) {
    std::ifstream in(f, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) continue;
    auto meta = json_line(line);
    if (!meta) continue;
    auto id = codex_meta_id(*meta, folder);
    if (!id) continue;
    for (int n = 0; n < 64 && std::getline(in, line); ++n) {
      auto j = json_line(line);
      if (!j || !j->is_object() || otext(*j, "type") != "response_item") continue;
      auto p = j->find("payload");
      if (p == j->end() || !p->is_object() || otext(*p, "role") != "developer") continue;
      auto content = p->find("content");
      if (content != p->end() && value_contains_exact_marker(&*content, marker)) return id;
    }
  }
  return std::nullopt;
}

std::optional<std::string> resolve_muse_session(std::string_view folder, std::uint64_t issued_at_ms) {
  auto root = muse_sessions_dir();
  if (!root) return std::nullopt;
  auto dated = [](const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : entries_of(dir)) {
      const std::string name = e.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      if (is_dir_following(e)) out.push_back(e.path());
    }
    return out;
  };
  const auto muse = BuiltinEngineId(BuiltinEngineId::Muse);
  std::optional<std::pair<std::string, std::uint64_t>> match;
  for (const auto& year : dated(*root))
    for (const auto& month : dated(year))
      for (const auto& day : dated(month))
        for (const auto& e : entries_of(day)) {
          const std::string name = util::utf8::lossy(e.path().filename().native());
          if (!valid_session_id(muse, name)) continue;
          const fs::path file = e.path() / "session.jsonl";
          std::error_code ec;
          if (!fs::is_regular_file(file, ec)) continue;
          const auto t = mtime_ms(file);
          const std::uint64_t time = t && *t >= 0 ? static_cast<std::uint64_t>(*t) : 0;
          if (time < issued_at_ms || (match && match->second >= time)) continue;
          std::ifstream in(file, std::ios::binary);
          if (!in) continue;
          std::string head(65536, '\0');
          in.read(head.data(), static_cast<std::streamsize>(head.size()));
          if (in.bad()) continue;
          head.resize(static_cast<std::size_t>(in.gcount()));
          const std::string text = util::utf8::lossy(head);
          std::optional<std::string> root_dir;
          for (std::size_t pos = 0; pos < text.size() && !root_dir;) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string_view l(text.data() + pos, end - pos);
            pos = end + 1;
            auto j = json_line(std::string(util::utf8::trim(l)));
            if (!j || !j->is_object() || otext(*j, "payload_type") != "session.workspace_branch.observed") continue;
            const auto ptr = "/payload/record/workspace_root"_json_pointer;
            if (j->contains(ptr) && j->at(ptr).is_string()) root_dir = j->at(ptr).get<std::string>();
          }
          if (root_dir && same_path(*root_dir, folder)) match = {name, time};
        }
  if (!match) return std::nullopt;
  return match->first;
}

std::optional<std::string> resolve_antigravity_conversation(std::string_view folder, std::uint64_t issued_at_ms) {
  auto home = antigravity_home();
  if (!home) return std::nullopt;
  std::ifstream in(*home / "cache" / "last_conversations.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  std::optional<std::string> id;
  for (const auto& [key, value] : j.items()) {
    if (value.is_string() && same_path(key, folder)) {
      id = value.get<std::string>();
      break;
    }
  }
  // The id names a file only in the shape the engine gives it.
  if (!id || !valid_session_id(BuiltinEngineId::Antigravity, *id)) return std::nullopt;
  auto t = mtime_ms(*home / "conversations" / (*id + ".db"));
  if (!t || *t < 0 || static_cast<std::uint64_t>(*t) < issued_at_ms) return std::nullopt;
  return id;
}

fs::path capture_path(const fs::path& cache_root, std::string_view agent_id, std::string_view nonce) {
  return cache_root / "sessions" / "captures" / file_name_safe(agent_id) / (file_name_safe(nonce) + ".jsonl");
}

std::filesystem::path claude_projects_dir() {
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir) return std::filesystem::path(dir) / "projects";
  auto home = home_folder();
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
    default: break;
  }
  std::optional<std::string> id;
  if (engine == BuiltinEngineId::Codex) id = resolve_codex_marker(binding.nonce, folder, binding.issued_at_ms);
  if (engine == BuiltinEngineId::Antigravity) id = resolve_antigravity_conversation(folder, binding.issued_at_ms);
  if (engine == BuiltinEngineId::Muse) id = resolve_muse_session(folder, binding.issued_at_ms);
  if (id && valid_session_id(engine, *id)) return id;
  return std::nullopt;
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
      auto home = antigravity_home();
      std::error_code ec;
      ok = home && fs::is_regular_file(*home / "conversations" / (b.id + ".db"), ec);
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
  b.engine_version = engine_version(engine);
  b.engine_source = "builtin";
  b.cwd = folder;
  b.resume_strategy = "provider-session-id";
  b.nonce = uuid_hex();
  b.issued_at_ms = now;
  p.binding = std::move(b);
  return p;
}

namespace {

// What identifies one state of a program file: its path, size and time.
struct ProgramStamp {
  std::string path;
  std::uintmax_t size = 0;
  fs::file_time_type mtime{};
  bool operator==(const ProgramStamp&) const = default;
};

std::optional<ProgramStamp> program_stamp(BuiltinEngineId engine) {
  ProgramStamp s;
  s.path = engine_driver::resolved_binary(engine);
  std::error_code ec;
  if (!fs::is_regular_file(s.path, ec)) return std::nullopt;
  s.size = fs::file_size(s.path, ec);
  if (ec) return std::nullopt;
  s.mtime = fs::last_write_time(s.path, ec);
  if (ec) return std::nullopt;
  return s;
}

}  // namespace

std::string engine_version(BuiltinEngineId engine) {
  // The probe runs the program (up to a few seconds), so each engine's
  // answer is kept until its program file changes.
  struct Entry {
    ProgramStamp stamp;
    std::string version;
  };
  static std::mutex mu;
  static std::map<std::string, Entry> cache;
  const auto stamp = program_stamp(engine);
  if (!stamp) return {};  // nothing to run
  const std::string key(engine.id());
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(key); it != cache.end() && it->second.stamp == *stamp) return it->second.version;
  }
  std::string version = engine_driver::probe_version(engine).value_or("");
  std::lock_guard lock(mu);
  cache[key] = {*stamp, version};
  return version;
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
  // A failed hook installation leaves the launch fresh-safe: the pane starts,
  // only its session is not captured.
  const auto own = [] {
    const auto ctx = engines::claude::launch_context();
    return ctx.own_executable ? ctx.own_executable() : std::nullopt;
  };
  switch (engine.value()) {
    case BuiltinEngineId::KimiCode: {
      if (launch.kind == SessionLaunch::Resume) {
        for (std::size_t i = 0; i < l.argv.size();) {
          if (l.argv[i] == "--agent-file")
            l.argv.erase(l.argv.begin() + static_cast<std::ptrdiff_t>(i),
                         l.argv.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, l.argv.size())));
          else
            ++i;
        }
      }
      auto home = env_or_home("KIMI_CODE_HOME", ".kimi-code");
      auto installed = home ? ensure_kimi_hook_at(*home / "config.toml", own())
                            : tl::expected<void, std::string>(tl::unexpect, "Kimi config home is unavailable");
      if (!installed)
        spdlog::warn("could not install Kimi session capture hook; launch remains fresh-safe: {}", installed.error());
      add_capture_env(l);
      break;
    }
    case BuiltinEngineId::Grok: {
      const fs::path home = home_folder();
      if (auto r = ensure_grok_hook(home, own()); !r)
        spdlog::warn("could not install Grok session capture hook; launch remains fresh-safe: {}", r.error());
      if (auto r = ensure_grok_pager_setting(home); !r)
        spdlog::warn("could not hide Grok hook annotations; capture hook still runs: {}", r.error());
      add_capture_env(l);
      break;
    }
    case BuiltinEngineId::OpenCode:
      add_capture_env(l);
      if (auto r = add_opencode_runtime(l); !r) return r;
      break;
    case BuiltinEngineId::ClaudeCode: add_capture_env(l); break;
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
