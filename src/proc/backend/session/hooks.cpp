// The hook-helper mode: engines run this executable from their hooks with
// one event on standard input; a checked session start is appended to the
// launch's capture log, and task, prompt and turn events go to the core.
// Whatever happens the helper prints nothing and exits 0.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/session.hpp"
#include "util/fs.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace backend::session {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using engine_driver::BuiltinEngineId;
using Err = tl::unexpected<std::string>;

// A variable that is set and valid UTF-8.
std::optional<std::string> text_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !util::utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

// A variable that counts as set: valid UTF-8 and not blank. Used exactly as
// read.
std::optional<std::string> set_var(const char* name) {
  auto v = text_var(name);
  if (!v || util::utf8::trim(*v).empty()) return std::nullopt;
  return v;
}

tl::expected<Json, std::string> read_event(const char* read_ctx, const char* parse_ctx) {
  std::string in;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(read_ctx);
    }
    if (n == 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  if (!util::utf8::valid(in)) return Err(read_ctx);
  auto j = Json::parse(in, nullptr, false);
  if (j.is_discarded()) return Err(parse_ctx);
  return j;
}

const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(std::string(key));
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& j, std::string_view key) {
  const Json* m = member(j, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

const Json* at_pointer(const Json& j, const char* pointer) {
  try {
    Json::json_pointer p(pointer);
    if (!j.contains(p)) return nullptr;
    return &j.at(p);
  } catch (const Json::exception&) {
    return nullptr;
  }
}

struct Poster {
  std::mutex mu;
  HookPoster fn;
};

Poster& poster() {
  static Poster p;
  return p;
}

// --publish-cli-session and --capture-kimi-session.
tl::expected<void, std::string> capture_session_stdin(bool kimi) {
  auto agent = text_var("WENDRIX_SESSION_AGENT_ID");
  if (!agent) return Err("missing capture agent");
  auto engine_text = text_var("WENDRIX_SESSION_ENGINE");
  if (!engine_text) return Err("missing capture engine");
  auto nonce = text_var("WENDRIX_SESSION_NONCE");
  if (!nonce) return Err("missing capture nonce");
  auto cwd = text_var("WENDRIX_SESSION_CWD");
  if (!cwd) return Err("missing capture cwd");
  const char* capture = std::getenv("WENDRIX_SESSION_CAPTURE");
  if (!capture) return Err("missing capture path");

  auto engine = BuiltinEngineId::from_id(*engine_text);
  const bool accepted = engine && (kimi ? *engine == BuiltinEngineId::KimiCode
                                        : (*engine == BuiltinEngineId::ClaudeCode || *engine == BuiltinEngineId::Grok));
  if (!accepted || !valid_nonce(*nonce)) return Err("invalid capture identity");

  auto event = read_event("read session hook input", "parse session hook input");
  if (!event) return Err(event.error());
  auto id = validate_hook_session_event(*event, *engine, *cwd);
  if (!id) return Err(id.error());

  CaptureRecord rec{*agent, *engine_text, *cwd, *nonce, *id, std::nullopt};
  const std::string line = rec.to_line() + "\n";
  const fs::path path = capture;
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Err(fmt::format("create capture folder {}", path.parent_path().string()));
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Err(fmt::format("open capture log {}", path.string()));
  // One write per record, so lines of concurrent hook calls never interleave.
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n != static_cast<ssize_t>(line.size())) return Err("finish capture record");
  return {};
}

tl::expected<void, std::string> publish_prompt() {
  auto prompt_ep = set_var("WENDRIX_PROMPT_ENDPOINT");
  auto turn_ep = set_var("WENDRIX_TURN_ENDPOINT");
  if (!prompt_ep && !turn_ep) return {};
  auto event = read_event("read prompt-hook input", "parse prompt-hook input");
  if (!event) return Err(event.error());
  if (prompt_ep) {
    auto prompt = claude_hook_event_to_prompt(*event);
    if (!prompt) return Err(prompt.error());
    if (*prompt) (void)post_tasks_payload(*prompt_ep, **prompt);
  }
  if (turn_ep) {
    if (auto turn = claude_hook_event_to_turn(*event)) (void)post_tasks_payload(*turn_ep, *turn);
  }
  return {};
}

tl::expected<void, std::string> publish_tasks(bool claude) {
  auto ep = set_var("WENDRIX_TASKS_ENDPOINT");
  if (!ep) return {};
  auto event = claude ? read_event("read task-hook input", "parse task-hook input")
                      : read_event("read Kimi task-hook input", "parse Kimi task-hook input");
  if (!event) return Err(event.error());
  std::optional<Json> snapshot;
  if (claude) {
    auto t = claude_hook_event_to_tasks(*event);
    if (!t) return Err(t.error());
    snapshot = std::move(*t);
  } else {
    auto t = kimi_todo_event_to_tasks(*event);
    if (!t) return Err(t.error());
    snapshot = std::move(*t);
  }
  if (!snapshot) return {};
  return post_tasks_payload(*ep, *snapshot);
}

tl::expected<void, std::string> inject_kimi_instructions() {
  if (!set_var("WENDRIX_KIMI_TASK_MCP_INSTRUCTIONS")) return {};
  auto engine = text_var("WENDRIX_SESSION_ENGINE");
  if (!engine) return Err("missing hook engine");
  auto nonce = text_var("WENDRIX_SESSION_NONCE");
  if (!nonce) return Err("missing hook nonce");
  auto cwd = text_var("WENDRIX_SESSION_CWD");
  if (!cwd) return Err("missing hook cwd");
  if (*engine != "kimi-code" || !valid_nonce(*nonce)) return Err("invalid task-hook identity");
  auto event = read_event("read Kimi task-hook input", "parse Kimi task-hook input");
  if (!event) return Err(event.error());
  auto id = validate_hook_event(*event, BuiltinEngineId::KimiCode, "UserPromptSubmit", *cwd);
  if (!id) return Err(id.error());
  return {};
}

bool task_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::optional<std::uint64_t> task_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

Json todo_items(const Json& todos, const char* title_key) {
  Json items = Json::array();
  std::size_t number = 0;
  for (const auto& t : todos) {
    ++number;
    auto title = text_member(t, title_key);
    if (!title) continue;
    Json item = Json::object();
    item["id"] = fmt::format("todo-{}", number);
    item["title"] = *title;
    item["status"] = text_member(t, "status").value_or("pending");
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

// ---- capture helpers ------------------------------------------------------

tl::expected<void, std::string> write_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err(fmt::format("create atomic-write folder {}: {}", folder.string(), ec.message()));
  std::string name = target.filename().string();
  if (!util::utf8::valid(name)) name = "wendrix-config";
  util::fs::WriteOptions opts;
  opts.mode = 0666;
  opts.unique_tmp = true;
  // A file of the user's keeps its permission bits.
  std::error_code se;
  if (auto st = fs::status(folder / name, se); !se && fs::is_regular_file(st)) {
    opts.mode = static_cast<mode_t>(st.permissions() & fs::perms::mask);
    opts.exact_mode = true;
  }
  return util::fs::write_atomic(folder / name, bytes, opts);
}

bool value_contains_exact_marker(const Json* value, std::string_view marker) {
  if (!value) return false;
  if (value->is_string()) return value->get_ref<const std::string&>().find(marker) != std::string::npos;
  if (value->is_array() || value->is_object()) {
    for (const auto& v : *value)
      if (value_contains_exact_marker(&v, marker)) return true;
  }
  return false;
}

std::string CaptureRecord::to_line() const {
  Json j = Json::object();
  j["agent_id"] = agent_id;
  j["engine"] = engine;
  j["cwd"] = cwd;
  j["nonce"] = nonce;
  j["session_id"] = session_id;
  if (parent_id) j["parent_id"] = *parent_id;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

tl::expected<HookKeys, std::string> hook_keys(BuiltinEngineId engine) {
  switch (engine.value()) {
    case BuiltinEngineId::ClaudeCode:
    case BuiltinEngineId::KimiCode: return HookKeys{"hook_event_name", "SessionStart", "session_id", "cwd"};
    case BuiltinEngineId::Grok: return HookKeys{"hookEventName", "session_start", "sessionId", "cwd"};
    default: return Err(fmt::format("{} has no session hook", engine.id()));
  }
}

tl::expected<std::string, std::string> validate_hook_event(const Json& event, BuiltinEngineId engine,
                                                           std::string_view event_name, std::string_view launch_cwd) {
  auto keys = hook_keys(engine);
  if (!keys) return Err(keys.error());
  const auto id_text = engine.id();
  auto name = text_member(event, keys->event_key);
  if (!name || *name != event_name) return Err(fmt::format("unexpected {} hook event", id_text));
  auto session = text_member(event, keys->session_key);
  if (!session) return Err(fmt::format("{} hook omitted a session id", id_text));
  auto cwd = text_member(event, keys->cwd_key);
  if (!cwd) return Err(fmt::format("{} hook omitted cwd", id_text));
  if (!same_path(*cwd, launch_cwd) || !valid_session_id(engine, *session))
    return Err(fmt::format("{} hook identity did not match this agent", id_text));
  return *session;
}

tl::expected<std::string, std::string> validate_hook_session_event(const Json& event, BuiltinEngineId engine,
                                                                   std::string_view launch_cwd) {
  auto keys = hook_keys(engine);
  if (!keys) return Err(keys.error());
  return validate_hook_event(event, engine, keys->start_event, launch_cwd);
}

// ---- task, prompt and turn events -----------------------------------------

tl::expected<Json, std::string> claude_hook_event_to_tasks(const Json& event) {
  if (text_member(event, "hook_event_name") != std::optional<std::string>("PostToolUse"))
    return Err("unexpected Claude hook event");
  auto tool = text_member(event, "tool_name");
  Json items;
  if (tool == std::optional<std::string>("TodoWrite")) {
    const Json* todos = at_pointer(event, "/tool_input/todos");
    if (!todos || !todos->is_array()) return Err("TodoWrite call had no todos array");
    items = todo_items(*todos, "content");
  } else if (tool == std::optional<std::string>("TaskCreate") || tool == std::optional<std::string>("TaskUpdate")) {
    auto t = claude_task_files_to_tasks(event);
    if (!t) return Err(t.error());
    items = std::move(*t);
  } else {
    return Err("unexpected Claude hook tool");
  }
  Json out = Json::object();
  out["tasks"] = std::move(items);
  return out;
}

tl::expected<Json, std::string> claude_task_files_to_tasks(const Json& event) {
  auto session = text_member(event, "session_id");
  if (!session) return Err("Task hook omitted session_id");
  if (session->empty() || !std::all_of(session->begin(), session->end(), task_id_char))
    return Err("suspicious session id in Task hook");
  fs::path config;
  if (const char* d = std::getenv("CLAUDE_CONFIG_DIR"); d && *d) {
    config = d;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    config = fs::path(h) / ".claude";
  } else {
    return Err("no home directory for Claude tasks");
  }
  const fs::path dir = config / "tasks" / *session;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Err(fmt::format("read Claude tasks dir {}", dir.string()));
  struct File {
    std::optional<std::uint64_t> number;
    std::string id;
    Json doc;
  };
  std::vector<File> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err("read Claude tasks dir entry");
    if (it->path().extension() != ".json") continue;
    auto text = util::fs::read_file(it->path());
    if (!text) continue;
    auto doc = Json::parse(*text, nullptr, false);
    if (doc.is_discarded()) continue;
    std::string id = text_member(doc, "id").value_or("");
    files.push_back({task_number(id), id, std::move(doc)});
  }
  if (ec) return Err("read Claude tasks dir entry");
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) {
    if (a.number.has_value() != b.number.has_value()) return !a.number.has_value();
    if (a.number && *a.number != *b.number) return *a.number < *b.number;
    return a.id < b.id;
  });
  Json items = Json::array();
  for (const auto& f : files) {
    auto subject = text_member(f.doc, "subject");
    auto status = text_member(f.doc, "status");
    if (!subject || status == std::optional<std::string>("deleted")) continue;
    Json item = Json::object();
    auto id = text_member(f.doc, "id");
    item["id"] = id && !id->empty() ? Json(fmt::format("task-{}", *id)) : Json(nullptr);
    item["title"] = *subject;
    item["status"] = status.value_or("pending");
    items.push_back(std::move(item));
  }
  return items;
}

tl::expected<std::optional<Json>, std::string> kimi_todo_event_to_tasks(const Json& event) {
  if (text_member(event, "hook_event_name") != std::optional<std::string>("PostToolUse") ||
      text_member(event, "tool_name") != std::optional<std::string>("TodoList"))
    return Err("unexpected Kimi hook event");
  const Json* todos = at_pointer(event, "/tool_input/todos");
  if (!todos) return std::optional<Json>{};
  if (!todos->is_array()) return Err("TodoList todos was not an array");
  Json out = Json::object();
  out["tasks"] = todo_items(*todos, "title");
  return std::optional<Json>(std::move(out));
}

std::optional<std::string> claude_question_prompt(const Json& tool_input) {
  const Json* qs = member(tool_input, "questions");
  if (!qs || !qs->is_array()) return std::nullopt;
  std::vector<std::string> found;
  for (const auto& q : *qs) {
    auto text = text_member(q, "question");
    if (!text) continue;
    std::string t(util::utf8::trim(*text));
    if (!t.empty()) found.push_back(std::move(t));
  }
  if (found.empty()) return std::nullopt;
  if (found.size() == 1) return found[0];
  return fmt::format("{} (+{} more)", found[0], found.size() - 1);
}

tl::expected<std::optional<Json>, std::string> claude_hook_event_to_prompt(const Json& event) {
  auto name = text_member(event, "hook_event_name").value_or("");
  auto prompt = [](std::string text, bool sticky) {
    Json j = Json::object();
    j["prompt"] = std::move(text);
    if (sticky) j["sticky"] = true;
    return std::optional<Json>(std::move(j));
  };
  const bool ask = text_member(event, "tool_name") == std::optional<std::string>("AskUserQuestion");
  if (name == "Stop" || name == "UserPromptSubmit") return prompt("", false);
  if (name == "PreToolUse") {
    if (!ask) return std::optional<Json>{};
    const Json* input = member(event, "tool_input");
    auto q = input ? claude_question_prompt(*input) : std::nullopt;
    return prompt(q.value_or("Answer the question in the terminal"), true);
  }
  if (name == "PostToolUse" || name == "PostToolUseFailure") return ask ? prompt("", false) : std::optional<Json>{};
  if (name == "Notification") {
    const std::string message = text_member(event, "message").value_or("");
    const std::string lower = util::utf8::ascii_lower(message);
    if (lower.find("waiting for your input") != std::string::npos || lower.find("has been idle") != std::string::npos)
      return std::optional<Json>{};
    for (const char* word : {"permission", "approve", "approval", "allow", "confirm", "trust"})
      if (lower.find(word) != std::string::npos) return prompt(message, false);
    return std::optional<Json>{};
  }
  return Err("unexpected Claude prompt-hook event");
}

std::optional<Json> claude_hook_event_to_turn(const Json& event) {
  auto name = text_member(event, "hook_event_name").value_or("");
  const char* turn = nullptr;
  if (name == "UserPromptSubmit") turn = "started";
  if (name == "Stop") turn = "finished";
  if (name == "PreToolUse") turn = "tool_started";
  if (name == "PostToolUse" || name == "PostToolUseFailure") turn = "tool_finished";
  if (!turn) return std::nullopt;
  Json j = Json::object();
  j["turn"] = turn;
  return j;
}

bool loopback_http_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size() || !util::utf8::ascii_iequals(url.substr(0, scheme.size()), scheme)) return false;
  std::string_view rest = url.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "[::1]" || util::utf8::ascii_iequals(host, "localhost");
}

void set_hook_poster(HookPoster fn) {
  auto& p = poster();
  std::lock_guard lock(p.mu);
  p.fn = std::move(fn);
}

tl::expected<void, std::string> post_tasks_payload(const std::string& url, const Json& payload) {
  constexpr const char* CONTEXT = "post native-planner task snapshot";
  // Task titles, prompts and the token never leave this machine.
  if (!loopback_http_url(url)) return Err(CONTEXT);
  HookPoster fn;
  {
    auto& p = poster();
    std::lock_guard lock(p.mu);
    fn = p.fn;
  }
  if (!fn) return Err(CONTEXT);
  const std::string token = text_var("WENDRIX_AGENT_TOKEN").value_or("");
  auto r = fn(url, token, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!r) return Err(CONTEXT);
  return {};
}

std::optional<int> run_kimi_hook_helper_from_args(const std::vector<std::string>& args) {
  auto has = [&](std::string_view flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  bool any = false;
  for (const char* flag : HOOK_FLAGS) any = any || has(flag);
  if (!any) return std::nullopt;
  try {
    if (has("--publish-cli-session")) {
      (void)capture_session_stdin(false);
    } else if (has("--publish-claude-prompt")) {
      (void)publish_prompt();
    } else if (has("--publish-claude-tasks") || has("--publish-kimi-tasks")) {
      (void)publish_tasks(has("--publish-claude-tasks"));
    } else if (has("--inject-kimi-task-instructions")) {
      (void)inject_kimi_instructions();
    } else {
      (void)capture_session_stdin(true);
    }
  } catch (...) {
    // The engine's hook must never see a failure.
  }
  return 0;
}

}  // namespace backend::session
