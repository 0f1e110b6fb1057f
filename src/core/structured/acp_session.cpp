#include "structured/acp_session.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "backend/engine_driver.hpp"
#include "backend/engines/claude.hpp"
#include "structured/acp_launch.hpp"
#include "structured/text.hpp"
#include "util/utf8.hpp"

namespace structured::acp {

namespace {

std::string_view trim_view(std::string_view s) {
  if (util::utf8::valid(s)) return util::utf8::trim(s);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool blank(std::string_view s) { return trim_view(s).empty(); }

const Json& member(const Json& object, const char* key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

// A plan or task entry's text: the first of these members that is not blank.
std::optional<std::string> entry_text(const Json& entry, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (auto t = value_string(entry, {{key}}); t && !blank(*t)) return t;
  return std::nullopt;
}

std::optional<agent_tasks::AgentTaskItem> task_from(const Json& entry, std::optional<std::string> text,
                                                    std::string fallback_id) {
  if (!text) return std::nullopt;
  agent_tasks::AgentTaskItem item;
  item.id = value_string(entry, {{"id"}}).value_or(std::move(fallback_id));
  item.title = std::move(*text);
  return item;
}

agent_tasks::AgentTaskStatus status_word(const Json& entry) {
  if (auto s = string_member(entry, "status")) return agent_tasks::AgentTaskStatus::from_wire(*s);
  return agent_tasks::AgentTaskStatus::Unspecified;
}

void project_plan(const Json& update, const EventSender& events) {
  StructuredEvent::Plan plan;
  const Json& entries = member(update, "entries");
  if (!entries.is_array()) {
    plan.text = flatten_text(update);
    events.send(std::move(plan));
    return;
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json& entry = entries[i];
    std::string text = entry_text(entry, {"content", "title", "description"}).value_or(flatten_text(entry));
    if (auto status = value_string(entry, {{"status"}}))
      lines.push_back(fmt::format("• [{}] {}", *status, text));
    else
      lines.push_back(fmt::format("• {}", text));
    if (auto task = plan_entry_task(i, entry)) plan.tasks.push_back(std::move(*task));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) plan.text += (i ? "\n" : "") + lines[i];
  events.send(std::move(plan));
}

std::optional<std::uint64_t> non_negative_integer(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

bool same_folded(std::string_view a, std::string_view b) { return util::utf8::ascii_iequals(a, b); }

const SessionOption* find_option(const std::vector<SessionOption>& options, std::string_view id) {
  for (const auto& o : options)
    if (o.id == id) return &o;
  return nullptr;
}

}  // namespace

// ---- session updates ---------------------------------------------------------

void project_update(const Json& update, const EventSender& events) {
  const auto kind = string_member(update, "sessionUpdate");
  if (!kind) return;
  if (*kind == "user_message_chunk" || *kind == "agent_message_chunk" || *kind == "agent_thought_chunk") {
    // A text block is its text: an empty one is an empty chunk, not the
    // block's JSON, which flattening would fall back to.
    const Json& content = member(update, "content");
    const Json& block_text = member(content, "text");
    std::string text = block_text.is_string() ? block_text.get<std::string>() : flatten_text(content);
    if (text.empty()) return;
    const ItemKind stream = *kind == "user_message_chunk"    ? ItemKind::User
                            : *kind == "agent_message_chunk" ? ItemKind::Assistant
                                                             : ItemKind::Thought;
    if (auto id = value_string(update, {{"messageId"}}))
      events.send(StructuredEvent::MessageChunk{std::move(*id), std::move(text), stream});
    else
      events.send(StructuredEvent::Chunk{std::move(text), true, stream});
    return;
  }
  if (*kind == "tool_call" || *kind == "tool_call_update") {
    StructuredEvent::ToolCall call;
    call.id = value_string(update, {{"toolCallId"}}).value_or("tool");
    call.title = value_string(update, {{"title"}}).value_or("Tool call");
    call.status = value_string(update, {{"status"}}).value_or("in_progress");
    for (const char* key : {"rawOutput", "content", "rawInput"}) {
      const Json& v = member(update, key);
      if (v.is_null()) continue;
      call.output = flatten_text(v);
      break;
    }
    events.send(std::move(call));
    return;
  }
  if (*kind == "plan") return project_plan(update, events);
  if (*kind == "usage_update") {
    StructuredEvent::Usage usage;
    auto used = non_negative_integer(member(update, "used"));
    auto size = non_negative_integer(member(update, "size"));
    if (used && size)
      usage.text = fmt::format("{}/{} ctx", *used, *size);
    else if (update.contains("cost"))
      usage.text = flatten_text(update["cost"]);
    events.send(std::move(usage));
    return;
  }
  if (*kind == "current_mode_update") {
    if (auto mode = value_string(update, {{"currentModeId"}}))
      events.send(StructuredEvent::Notice{fmt::format("ACP session mode changed to {}.", *mode)});
    return;
  }
  if (*kind == "config_option_update") {
    events.send(StructuredEvent::Options{project_session_options(member(update, "configOptions"))});
    return;
  }
  if (*kind == "available_commands_update") {
    events.send(StructuredEvent::Commands{parse_available_commands(member(update, "availableCommands"))});
    return;
  }
}

std::optional<agent_tasks::AgentTaskItem> plan_entry_task(std::size_t position, const Json& entry) {
  auto item = task_from(entry, entry_text(entry, {"content", "title", "description"}),
                        fmt::format("acp-task-{}", position + 1));
  if (item) item->status = status_word(entry);
  return item;
}

std::vector<Json> prompt_content_blocks(const ExternalPrompt& prompt) {
  std::vector<Json> blocks;
  if (!blank(prompt.text)) blocks.push_back(Json{{"type", "text"}, {"text", prompt.text}});
  for (const auto& a : prompt.attachments) {
    blocks.push_back(Json{{"type", "resource_link"},
                          {"name", a.name},
                          {"uri", a.uri},
                          {"mimeType", a.media_type},
                          {"description", a.is_directory ? "Local folder linked by Wendrix" : "Local file linked by Wendrix"}});
  }
  return blocks;
}

std::vector<SlashCommand> parse_available_commands(const Json& commands) {
  std::vector<SlashCommand> out;
  if (!commands.is_array()) return out;
  for (const auto& c : commands) {
    auto name = string_member(c, "name");
    if (!name) continue;
    std::string_view n = trim_view(*name);
    while (n.starts_with('/')) n.remove_prefix(1);
    if (n.empty()) continue;
    SlashCommand cmd;
    cmd.name = std::string(n);
    if (auto d = string_member(c, "description")) cmd.description = std::string(trim_view(*d));
    cmd.takes_input = !member(c, "input").is_null();
    out.push_back(std::move(cmd));
  }
  return out;
}

// ---- configuration options ---------------------------------------------------

std::optional<SessionOption> project_config_option(const Json& option) {
  auto id = string_member(option, "id");
  if (!id) return std::nullopt;
  const Json& choices = member(option, "options");
  if (!choices.is_array()) return std::nullopt;
  SessionOption out;
  out.id = *id;
  auto name = string_member(option, "name");
  out.name = (name && !blank(*name)) ? *name : *id;
  out.category = string_member(option, "category").value_or("");
  out.current = string_member(option, "currentValue");
  for (const auto& c : choices) {
    if (!c.is_object()) continue;
    const Json& value = c.contains("value") ? c["value"] : member(c, "id");
    if (!value.is_string()) continue;
    SessionOptionChoice choice;
    choice.value = value.get<std::string>();
    auto label_from = [&](const char* key) -> std::optional<std::string> {
      if (!c.contains(key)) return std::nullopt;
      const Json& v = c[key];
      return (v.is_string() && !blank(v.get_ref<const std::string&>())) ? v.get<std::string>() : choice.value;
    };
    choice.label = label_from("name").value_or(label_from("label").value_or(choice.value));
    out.choices.push_back(std::move(choice));
  }
  if (out.choices.empty()) return std::nullopt;
  return out;
}

std::vector<SessionOption> project_session_options(const Json& options) {
  std::vector<SessionOption> out;
  if (!options.is_array()) return out;
  for (const auto& o : options)
    if (auto p = project_config_option(o)) out.push_back(std::move(*p));
  return out;
}

std::optional<std::string> desired_config_value(const StructuredLaunch& launch, std::string_view category) {
  if (category == "mode") {
    if (launch.engine == "codex") return codex_acp_mode(launch.permission_mode);
    if (launch.engine == "kimi-code" || launch.engine == "claude-code")
      return launch.permission_mode == "manual" ? std::string("default") : launch.permission_mode;
    return launch.engine_mode;
  }
  if (category == "model") return launch.model;
  if (category == "model_config" || category == "thought_level") return launch.effort;
  return std::nullopt;
}

namespace matching_option_value_detail {

std::optional<std::string> walk(const Json& value, std::string_view desired) {
  if (value.is_array()) {
    for (const auto& e : value)
      if (auto m = walk(e, desired)) return m;
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  std::optional<std::string> candidate_value = string_member(value, "value");
  if (!candidate_value) candidate_value = string_member(value, "id");
  std::optional<std::string> candidate_name = string_member(value, "name");
  if (!candidate_name) candidate_name = string_member(value, "label");
  if ((candidate_value && same_folded(*candidate_value, desired)) ||
      (candidate_name && same_folded(*candidate_name, desired)))
    return candidate_value ? candidate_value : candidate_name;
  for (const auto& [key, child] : value.items())
    if (auto m = walk(child, desired)) return m;
  return std::nullopt;
}

}  // namespace matching_option_value_detail

std::optional<std::string> matching_option_value(const Json& option, std::string_view desired) {
  const Json& choices = member(option, "options");
  if (auto m = matching_option_value_detail::walk(choices, desired)) return m;
  if (desired == "manual") return matching_option_value_detail::walk(choices, "default");
  return std::nullopt;
}

void remember_session_choice(StructuredLaunch& launch, const std::vector<SessionOption>& options,
                             std::string_view option_id) {
  const SessionOption* option = find_option(options, option_id);
  if (!option || !option->current || blank(*option->current)) return;
  std::string value(trim_view(*option->current));
  if (option_id == "model")
    launch.model = std::move(value);
  else if (option_id == "model_config" || option_id == "thought_level")
    launch.effort = std::move(value);
}

std::optional<std::string> config_change_notice(const std::vector<SessionOption>& options, std::string_view option_id) {
  const SessionOption* option = find_option(options, option_id);
  if (!option || !option->current || blank(*option->current)) return std::nullopt;
  const std::string current(trim_view(*option->current));
  std::string label = current;
  for (const auto& c : option->choices) {
    if (!same_folded(c.value, current)) continue;
    if (!blank(c.label)) label = c.label;
    break;
  }
  return fmt::format("{} is now {} for this session.", option->name, label);
}

// ---- metadata, resumable sessions, permission waiters -------------------------

std::optional<Json> session_meta(const StructuredLaunch& launch, const std::optional<std::string>& resume_session_id) {
  if (launch.engine != "claude-code") return std::nullopt;
  const auto& spec = launch.spec;
  if (launch.isolated()) {
    // The Guide talks only: the preamble is the whole system prompt and
    // every extension point is switched off.
    return Json{{"systemPrompt", spec.preamble},
                {"disableBuiltInTools", true},
                {"claudeCode",
                 {{"options",
                   {{"tools", Json::array()},
                    {"settingSources", Json::array()},
                    {"plugins", Json::array()},
                    {"skills", Json::array()},
                    {"agents", Json::object()},
                    {"mcpServers", Json::object()},
                    {"additionalDirectories", Json::array()}}}}}};
  }
  Json meta = Json::object();
  if (!blank(spec.preamble))
    meta["systemPrompt"] = Json{{"type", "preset"}, {"preset", "claude_code"}, {"append", spec.preamble}};
  Json allowed = Json::array();
  for (const char* tool : backend::engines::claude::TEAM_TOOLS) allowed.push_back(fmt::format("mcp__wendrix__{}", tool));
  allowed.push_back("WebSearch");
  allowed.push_back("WebFetch");
  if (launch.permission_mode == "bypassPermissions" || launch.permission_mode == "auto") {
    for (const auto& [path, content] : spec.files) {
      const Json doc = Json::parse(content, nullptr, false);
      if (doc.is_discarded()) continue;
      const Json& servers = member(doc, "mcpServers");
      if (!servers.is_object()) continue;
      for (const auto& [name, entry] : servers.items()) {
        if (name == "wendrix" || name == "wendrix_browser") continue;
        allowed.push_back(fmt::format("mcp__{}__*", backend::engine_driver::safe_mcp_id(name)));
      }
    }
  }
  Json options{{"allowedTools", std::move(allowed)}};
  if (resume_session_id && !blank(*resume_session_id)) options["resume"] = std::string(trim_view(*resume_session_id));
  meta["claudeCode"] = Json{{"options", std::move(options)}};
  return meta;
}

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DD(T|t| )HH:MM:SS(.fraction)?(Z|z|(+|-)HH:MM)
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2), se = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  std::size_t at = 19;
  long long nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::size_t start = at;
    long long scale = 100000000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      nanos += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  if (at >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || at + 3 >= s.size() || s[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 60 + *om) * 60 * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *y - 1900;
  tm.tm_mon = *mo - 1;
  tm.tm_mday = *d;
  tm.tm_hour = *h;
  tm.tm_min = *mi;
  tm.tm_sec = *se;
  const std::time_t t = ::timegm(&tm);
  return std::chrono::system_clock::from_time_t(t - offset) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos));
}

std::vector<ResumableSession> project_resumable(const Json& sessions) {
  std::vector<ResumableSession> out;
  if (!sessions.is_array()) return out;
  for (const auto& s : sessions) {
    auto id = string_member(s, "sessionId");
    if (!id) continue;  // nothing to load without an id
    ResumableSession r;
    r.id = *id;
    auto title = string_member(s, "title");
    r.title = (title && !blank(*title)) ? std::string(trim_view(*title)) : *id;
    if (auto at = string_member(s, "updatedAt")) r.updated_at = parse_rfc3339(trim_view(*at));
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const ResumableSession& a, const ResumableSession& b) {
    if (a.updated_at && b.updated_at) return *a.updated_at > *b.updated_at;
    return a.updated_at.has_value() && !b.updated_at.has_value();
  });
  return out;
}

std::uint64_t PermissionWaiters::add(PermissionAnswer answer) {
  const std::uint64_t id = next_request.fetch_add(1) + 1;
  std::lock_guard lock(mu);
  waiters.emplace(id, std::move(answer));
  return id;
}

std::optional<PermissionAnswer> PermissionWaiters::take(std::uint64_t request_id) {
  std::lock_guard lock(mu);
  auto it = waiters.find(request_id);
  if (it == waiters.end()) return std::nullopt;
  PermissionAnswer answer = std::move(it->second);
  waiters.erase(it);
  return answer;
}

void cancel_waiters(PermissionWaiters& waiters) {
  std::map<std::uint64_t, PermissionAnswer> taken;
  {
    std::lock_guard lock(waiters.mu);
    taken.swap(waiters.waiters);
  }
  // Answered outside the lock: an answer may wake the handler that waits.
  for (auto& [id, answer] : taken)
    if (answer) answer(std::nullopt);
}

}  // namespace structured::acp

namespace structured::native {

using Json = nlohmann::ordered_json;

namespace {

std::optional<std::string> first_text(const Json& item, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (auto t = value_string(item, {{key}}); t && !util::utf8::trim(util::utf8::lossy(*t)).empty()) return t;
  return std::nullopt;
}

agent_tasks::AgentTaskStatus completed_flag(const Json& item) {
  auto it = item.is_object() ? item.find("completed") : item.end();
  const bool done = item.is_object() && it != item.end() && it->is_boolean() && it->get<bool>();
  return done ? agent_tasks::AgentTaskStatus::Completed : agent_tasks::AgentTaskStatus::Pending;
}

agent_tasks::AgentTaskItem item_with(const Json& item, std::string text, std::string fallback_id) {
  agent_tasks::AgentTaskItem out;
  out.id = value_string(item, {{"id"}}).value_or(std::move(fallback_id));
  out.title = std::move(text);
  return out;
}

}  // namespace

std::optional<agent_tasks::AgentTaskItem> project_codex(std::size_t position, const Json& item) {
  auto text = first_text(item, {"text", "content", "title"});
  if (!text) return std::nullopt;
  auto out = item_with(item, std::move(*text), fmt::format("codex-task-{}", position + 1));
  out.status = completed_flag(item);
  return out;
}

std::optional<agent_tasks::AgentTaskItem> whole_list_tasks(std::string_view provider_prefix, std::size_t position,
                                                          const Json& item) {
  auto text = first_text(item, {"content", "title", "text", "activeForm"});
  if (!text) return std::nullopt;
  auto out = item_with(item, std::move(*text), fmt::format("{}-task-{}", provider_prefix, position + 1));
  const Json* status = nullptr;
  if (item.is_object())
    if (auto it = item.find("status"); it != item.end()) status = &*it;
  if (status && status->is_string())
    out.status = agent_tasks::AgentTaskStatus::from_wire(status->get<std::string>());
  else if (item.is_object() && item.contains("completed") && item["completed"].is_boolean())
    out.status = completed_flag(item);
  else
    out.status = agent_tasks::AgentTaskStatus::Unspecified;
  return out;
}

}  // namespace structured::native
