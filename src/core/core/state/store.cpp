#include "core/state/store.hpp"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/session.hpp"
#include "panic.hpp"
#include "sjson/depth.hpp"
#include "util/fs.hpp"
#include "util/random.hpp"

namespace core::store {

namespace fs = std::filesystem;

namespace {

const char* const MAP_KEYS[] = {"workspaces", "agents", "goals", "schedules", "companion"};

Json* map_of(RawState& s, int i) {
  switch (i) {
    case 0: return &s.workspaces;
    case 1: return &s.agents;
    case 2: return &s.goals;
    case 3: return &s.schedules;
    default: return &s.companion;
  }
}

const Json* map_of(const RawState& s, int i) { return map_of(const_cast<RawState&>(s), i); }

// Load-time messages go to the log and to standard error.
void report(const std::string& line) {
  spdlog::warn("{}", line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::optional<std::string> text_of(const Json& rec, const char* key) {
  auto it = rec.find(key);
  if (it != rec.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

bool is_unreal_version(const std::string& s) {
  // "5", then one or more groups of "." and ASCII digits.
  if (s.size() < 3 || s[0] != '5') return false;
  std::size_t i = 1;
  int groups = 0;
  while (i < s.size()) {
    if (s[i] != '.') return false;
    ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
    ++groups;
  }
  return groups >= 1;
}

// Kimi model names of older builds.
void migrate_kimi(Json& rec) {
  auto it = rec.find("model");
  if (it != rec.end() && it->is_string()) {
    const std::string m = it->get<std::string>();
    if (m == "kimi-k3") *it = "kimi-code/k3";
    else if (m == "kimi-k2.7-code" || m == "kimi-for-coding") *it = "kimi-code/kimi-for-coding";
    else if (m == "kimi-k2.7-code-highspeed") *it = "kimi-code/kimi-for-coding-highspeed";
  }
  auto model = text_of(rec, "model");
  if (model && *model == "kimi-code/k3") {
    auto effort = text_of(rec, "effort");
    if (!effort || (*effort != "high" && *effort != "low" && *effort != "max")) rec["effort"] = "high";
  }
}

void migrate_workspace(Json& ws) {
  if (!ws.contains("category")) ws["category"] = "General";
  auto ue5 = ws.find("ue5");
  if (ue5 != ws.end() && truthy(*ue5)) {
    if (!ws.contains("ue_mcp_settings")) ws["ue_mcp_settings"] = Json::object();
    bool applies = true;
    auto engine = text_of(ws, "engine");
    if (engine && !engine->empty()) {
      std::string rest = *engine;
      if (rest.size() > 2 && rest.rfind("UE_", 0) == 0) rest = rest.substr(3);
      applies = is_unreal_version(rest);
    }
    if (applies) {
      if (!ws.contains("ue_engine")) {
        auto e = ws.find("engine");
        ws["ue_engine"] = e != ws.end() ? *e : Json("unknown");
      }
      ws["engine"] = "claude-code";
    }
  }
  auto engine = text_of(ws, "engine");
  auto cd = ws.find("conduct_defaults");
  if (cd != ws.end() && cd->is_object()) {
    if (engine && *engine == "kimi-code") migrate_kimi(*cd);
    migrate_permission_mode(*cd, engine);
  }
}

void migrate_agent(Json& agent, const Json& workspaces) {
  auto status = text_of(agent, "status");
  if (!status || (*status != "idle" && *status != "running")) agent["status"] = "idle";

  std::optional<std::string> ws_engine;
  if (auto wid = text_of(agent, "workspace_id")) {
    auto ws = workspaces.find(*wid);
    if (ws != workspaces.end() && ws->is_object()) ws_engine = text_of(*ws, "engine");
  }
  if (!agent.contains("speed")) agent["speed"] = (ws_engine && *ws_engine == "codex") ? "fast" : "standard";
  for (const char* key : {"task", "engine", "cwd", "role", "specialty"})
    if (!agent.contains(key)) agent[key] = "";
  if (!agent.contains("tier")) agent["tier"] = "standard";
  auto browser = text_of(agent, "browser_mode");
  if (!browser || (*browser != "off" && *browser != "shared" && *browser != "visible" && *browser != "headless"))
    agent["browser_mode"] = "off";

  std::optional<std::string> effective;
  auto own = text_of(agent, "engine");
  if (own && !own->empty()) effective = own;
  else effective = ws_engine;
  if (effective && *effective == "kimi-code") migrate_kimi(agent);
  migrate_permission_mode(agent, effective);
  if (!agent.contains("_pending_prompts")) agent["_pending_prompts"] = Json::array();
}

bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Why a state text cannot be taken as it is; empty when it can.
std::string shape_problem(const Json& root) {
  if (!root.is_object()) return "not a JSON object";
  for (const char* key : MAP_KEYS) {
    auto it = root.find(key);
    if (it != root.end() && !it->is_object()) return fmt::format("\"{}\" is not an object", key);
  }
  return {};
}

std::optional<Json> parse_lenient(const std::string& text) {
  // Nesting past the bound is corruption: copying or writing it back would
  // recurse past the stack.
  if (!sjson::depth_within(text)) return std::nullopt;
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

fs::path free_corrupt_name(const fs::path& path) {
  fs::path candidate = sibling_with_suffix(path, ".corrupt");
  for (unsigned n = 1; exists_no_follow(candidate); ++n)
    candidate = sibling_with_suffix(path, ".corrupt." + std::to_string(n));
  return candidate;
}

}  // namespace

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return false;
  }
}

Json RawState::to_json() const {
  Json out = Json::object();
  for (int i = 0; i < 5; ++i) out[MAP_KEYS[i]] = *map_of(*this, i);
  return out;
}

std::string RawState::to_compact() const {
  // Text that is not valid UTF-8 is replaced rather than failing the save:
  // a record that can never be written would lose every later change.
  std::string out = "{";
  for (int i = 0; i < 5; ++i) {
    if (i) out += ',';
    out += '"';
    out += MAP_KEYS[i];
    out += "\":";
    out += map_of(*this, i)->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out += '}';
  return out;
}

std::size_t RawState::entry_count() const {
  std::size_t n = 0;
  for (int i = 0; i < 5; ++i) n += map_of(*this, i)->size();
  return n;
}

fs::path sibling_with_suffix(const fs::path& path, std::string_view suffix) {
  std::string name = path.has_filename() ? path.filename().string() : std::string();
  name.append(suffix);
  fs::path out = path;
  if (path.has_filename()) out.replace_filename(name);
  else out /= name;
  return out;
}

void migrate_permission_mode(Json& record, const std::optional<std::string>& engine) {
  if (!engine || !record.is_object()) return;
  auto it = record.find("permission_mode");
  if (it == record.end() || !it->is_string()) return;
  const std::string mode = it->get<std::string>();
  const std::string& e = *engine;
  if (e == "grok") {
    if (mode == "yolo") *it = "always-approve";
    else if (mode == "default" || mode == "sandbox") *it = "ask";
  } else if (e == "kimi-code") {
    if (mode == "default") *it = "manual";
  } else if (e == "opencode") {
    if (mode == "build") *it = "ask";
  }
}

void migrate(RawState& state) {
  for (auto& [id, ws] : state.workspaces.items()) {
    (void)id;
    if (ws.is_object()) migrate_workspace(ws);
  }
  for (auto& [id, agent] : state.agents.items()) {
    (void)id;
    if (agent.is_object()) migrate_agent(agent, state.workspaces);
  }
}

RawState build_raw_state(const std::optional<std::string>& text) {
  RawState state;
  if (text) {
    if (auto root = parse_lenient(*text); root && root->is_object()) {
      for (int i = 0; i < 5; ++i) {
        auto it = root->find(MAP_KEYS[i]);
        if (it != root->end() && it->is_object()) *map_of(state, i) = std::move(*it);
      }
    }
  }
  migrate(state);
  return state;
}

std::map<std::string, std::string> rebuild_tokens(const Json& agents) {
  std::map<std::string, std::string> index;
  if (!agents.is_object()) return index;
  for (const auto& [key, rec] : agents.items()) {
    if (!rec.is_object()) continue;
    auto token = text_of(rec, "mcp_token");
    if (!token || token->empty()) continue;
    auto id = text_of(rec, "id");
    index[*token] = id ? *id : key;
  }
  return index;
}

RawState recover_state(const fs::path& path) {
  auto text = util::fs::read_file(path);
  std::string problem;
  if (!text) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return RawState{};
    problem = text.error();
  } else {
    auto root = parse_lenient(*text);
    if (!root) problem = "not valid JSON";
    else problem = shape_problem(*root);
    if (problem.empty()) return build_raw_state(*text);
  }

  // Set the file aside rather than ever saving over it.
  fs::path aside = free_corrupt_name(path);
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    report(fmt::format("core store: corrupt state file {} preserved as {}", path.string(), aside.string()));
  } else {
    report(fmt::format("core store: could not preserve corrupt state {} as {}: {}", path.string(), aside.string(),
                       util::fs::errno_text(errno)));
  }
  spdlog::debug("core store: state file {} set aside: {}", path.string(), problem);

  fs::path backup = sibling_with_suffix(path, ".bak");
  if (auto btext = util::fs::read_file(backup)) {
    if (parse_lenient(*btext)) {
      report(fmt::format("core store: primary state corrupt; recovered from backup {}", backup.string()));
      return build_raw_state(*btext);
    }
  }
  report(fmt::format("core store: primary state corrupt and no usable backup at {}; starting from an empty state",
                     backup.string()));
  return RawState{};
}

std::string new_agent_token() {
  std::string uuid = util::random::uuid_v4();
  std::string out;
  out.reserve(32);
  for (char c : uuid)
    if (c != '-') out += c;
  return out;
}

// ---------------------------------------------------------------- Store

Store::Store() : shared_(std::make_shared<detail::Shared>()) {}

Store Store::load_from(const fs::path& path) {
  Store s;
  s.shared_->state = recover_state(path);
  s.shared_->token_index = rebuild_tokens(s.shared_->state.agents);
  s.state_path = path;
  auto beside = [&](const char* name) {
    fs::path p = path;
    if (p.has_filename()) p.replace_filename(name);
    else p /= name;
    return p;
  };
  s.write_path = beside(ALTERNATE_SAVE_NAME);
  s.keys_path = beside(".keys.json");
  s.mcp_cache_path = beside(".mcp_cache");
  s.claude_projects_dir = backend::session::claude_projects_dir();
  return s;
}

void Store::refresh_backup() const {
  auto text = util::fs::read_file(state_path);
  if (!text) return;
  if (!parse_lenient(*text)) return;
  if (build_raw_state(*text).entry_count() == 0) return;
  fs::path backup = sibling_with_suffix(state_path, ".bak");
  util::fs::WriteOptions opts;
  opts.mode = 0600;
  opts.exact_mode = true;
  if (auto r = util::fs::write_atomic(backup, *text, opts); !r)
    spdlog::warn("core store: refresh backup {} failed: {}", backup.string(), r.error());
}

void Store::wake() const {
  {
    std::lock_guard lock(shared_->wake_mu);
    shared_->wake_pending = true;
  }
  shared_->wake_cv.notify_all();
}

bool Store::wait_wake(const std::atomic<bool>& stop) const {
  std::unique_lock lock(shared_->wake_mu);
  shared_->wake_cv.wait(lock, [&] { return shared_->wake_pending || stop.load(); });
  shared_->wake_pending = false;
  return !stop.load();
}

void Store::mark_dirty() const {
  shared_->dirty.store(true);
  wake();
}

void Store::flush() const {
  shared_->dirty.store(false);
  write_to_disk();
}

RawState Store::snapshot() const {
  return with_read([](const RawState& s) { return s; });
}

std::map<std::string, std::string> Store::tokens() const {
  auto lock = shared_->token_lock.read();
  return shared_->token_index;
}

void Store::register_token(const std::string& token, const std::string& agent_id) const {
  auto lock = shared_->token_lock.write();
  shared_->token_index[token] = agent_id;
}

void Store::forget_tokens_of(const std::string& agent_id) const {
  auto lock = shared_->token_lock.write();
  for (auto it = shared_->token_index.begin(); it != shared_->token_index.end();) {
    if (it->second == agent_id) {
      it = shared_->token_index.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::string> Store::token_for(const std::string& agent_id) const {
  struct Found {
    std::string token, owner;
    bool created;
  };
  auto found = with_write([&](RawState& s) -> std::optional<Found> {
    auto it = s.agents.find(agent_id);
    if (it == s.agents.end() || !it->is_object()) return std::nullopt;
    Json& rec = *it;
    Found f{{}, {}, false};
    auto existing = text_of(rec, "mcp_token");
    if (existing && !existing->empty()) {
      f.token = *existing;
    } else {
      f.token = new_agent_token();
      rec["mcp_token"] = f.token;
      f.created = true;
    }
    auto id = text_of(rec, "id");
    f.owner = id ? *id : agent_id;
    return f;
  });
  if (!found) return std::nullopt;
  register_token(found->token, found->owner);
  if (found->created) mark_dirty();
  return found->token;
}

std::optional<std::string> Store::agent_for_token(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  auto lock = shared_->token_lock.read();
  const std::string* match = nullptr;
  for (const auto& [t, id] : shared_->token_index) {
    bool same = t.size() == token.size() && CRYPTO_memcmp(t.data(), token.data(), t.size()) == 0;
    if (same) match = &id;
  }
  if (!match) return std::nullopt;
  return *match;
}

bool Store::write_to_disk() const {
  std::lock_guard save(shared_->save_mu);
  std::string buffer;
  try {
    buffer = with_read([](const RawState& s) { return s.to_compact(); });
  } catch (const LockPoisoned&) {
    throw;
  } catch (const std::exception& e) {
    spdlog::error("core store: serialize state for write failed: {}", e.what());
    return false;
  }
  fs::path tmp = sibling_with_suffix(write_path, ".tmp");
  util::fs::WriteOptions opts;
  opts.mode = 0600;  // the record holds agent tokens
  opts.exact_mode = true;
  opts.tmp_suffix = ".tmp";
  auto r = util::fs::write_atomic(write_path, buffer, opts);
  if (!r) {
    const std::string& err = r.error();
    auto colon = err.rfind(": ");
    std::string sys = colon == std::string::npos ? err : err.substr(colon + 2);
    if (err.rfind("rename ", 0) == 0)
      spdlog::error("core store: atomic rename {} -> {} failed: {}", tmp.string(), write_path.string(), sys);
    else
      spdlog::error("core store: write temp {} failed: {}", tmp.string(), sys);
    return false;
  }
  shared_->writes.fetch_add(1);
  return true;
}

void Store::push_feed(Json entry) const {
  auto lock = shared_->feed_lock.write();
  try {
    shared_->feed.push_back(std::move(entry));
    while (shared_->feed.size() > FEED_CAP) shared_->feed.pop_front();
  } catch (...) {
    shared_->feed_lock.poison();
    throw;
  }
}

std::vector<Json> Store::feed_for_workspace(std::string_view workspace_id) const {
  auto lock = shared_->feed_lock.read();
  std::vector<Json> out;
  for (const auto& e : shared_->feed) {
    if (!e.is_object()) continue;
    auto it = e.find("workspace_id");
    if (it != e.end() && it->is_string() && it->get_ref<const std::string&>() == workspace_id) out.push_back(e);
  }
  return out;
}

std::size_t Store::feed_len() const {
  auto lock = shared_->feed_lock.read();
  return shared_->feed.size();
}

BoardPath Store::board_path_for(const std::string& workspace_id) const {
  return with_read([&](const RawState& s) -> BoardPath {
    auto it = s.workspaces.find(workspace_id);
    if (it == s.workspaces.end() || !it->is_object() || it->empty()) return NoSuchWorkspace{};
    auto path = text_of(*it, "path");
    if (!path) return WorkspaceWithoutFolder{};
    return fs::path(*path) / ".wendrix_board.md";
  });
}

std::unique_ptr<Writer> Store::start_writer(std::shared_ptr<WriterClock> clock) const {
  return std::make_unique<Writer>(*this, std::move(clock));
}

// ---------------------------------------------------------------- writer

namespace {

class SystemWriterClock final : public WriterClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_until(TimePoint deadline) override {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return interrupted_; });
  }
  void interrupt() override {
    {
      std::lock_guard lock(mu_);
      interrupted_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool interrupted_ = false;
};

}  // namespace

std::shared_ptr<WriterClock> system_writer_clock() { return std::make_shared<SystemWriterClock>(); }

struct Writer::Impl {
  Impl(Store s, std::shared_ptr<WriterClock> c) : store(std::move(s)), clock(std::move(c)) {}
  Store store;
  std::shared_ptr<WriterClock> clock;
  std::atomic<bool> stop{false};
  std::thread thread;
};

Writer::Writer(Store store_copy, std::shared_ptr<WriterClock> clock)
    : impl_(std::make_unique<Impl>(std::move(store_copy), std::move(clock))) {
  Impl* impl = impl_.get();
  // An escaping failure (a broken lock) is reported as a panic of this thread.
  impl_->thread = panic::guarded_thread("wx-state-write", [impl] {
    constexpr auto WINDOW = std::chrono::milliseconds(400);
    const Store& s = impl->store;
    while (!impl->stop.load()) {
      bool stopped = false;
      while (!s.shared_->dirty.load()) {
        if (!s.wait_wake(impl->stop)) {
          stopped = true;
          break;
        }
      }
      if (stopped) break;
      // The window opens at the first change and is not pushed back.
      impl->clock->sleep_until(impl->clock->now() + WINDOW);
      if (impl->stop.load()) break;
      if (s.shared_->dirty.exchange(false)) s.write_to_disk();
    }
  });
}

void Writer::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->stop.store(true);
  impl_->store.wake();
  impl_->clock->interrupt();
  impl_->thread.join();
}

Writer::~Writer() { stop(); }

}  // namespace core::store
