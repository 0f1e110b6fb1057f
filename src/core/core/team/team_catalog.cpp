// The team MCP catalogue: the 77 tools in registration order, their gates,
// argument records and the initialize instructions.
#include <tl/expected.hpp>

#include "agent_tasks.hpp"
#include "android.hpp"
#include "backend/keys.hpp"
#include "core/conduct/orchestrate.hpp"
#include "core/conduct/plan.hpp"
#include "core/conduct/queue.hpp"
#include "core/conduct/roster.hpp"
#include "core/conduct/tasks.hpp"
#include "core/conduct/todo.hpp"
#include "core/http/router.hpp"
#include "core/state/mutators.hpp"
#include "core/team/feed.hpp"
#include "core/team/team.hpp"
#include "core/team/team_args.hpp"
#include "core/team/team_texts.hpp"
#include "media_tracker.hpp"
#include "plugins.hpp"
#include "sjson/schema.hpp"

template <>
struct sjson::SchemaOf<core::team::FreeObject> {
  static nlohmann::ordered_json make(nlohmann::ordered_json&) {
    return {{"type", "object"}, {"additionalProperties", true}};
  }
};

namespace core::team {

using Json = nlohmann::ordered_json;
using sjson::described;
using sjson::described_required;

// ------------------------------------------------------------ records

const sjson::RecordDef<HeartbeatArgs>& HeartbeatArgs::json_record() {
  static const sjson::RecordDef<HeartbeatArgs> def{
      "HeartbeatArgs",
      {described("phase", &HeartbeatArgs::phase,
                 "What you are doing right now: investigating, implementing, reviewing, or\n"
                 "waiting. Omit it to report liveness alone.")},
      "Arguments for [`WendrixMcp::heartbeat`] \u2014 `heartbeat(phase?)`."};
  return def;
}

const sjson::RecordDef<SendMessageArgs>& SendMessageArgs::json_record() {
  static const sjson::RecordDef<SendMessageArgs> def{
      "SendMessageArgs",
      {described_required("to", &SendMessageArgs::to, "The teammate to message (by name or id)."),
       described_required("text", &SendMessageArgs::text, "The message text.")},
      "Arguments for [`WendrixMcp::send_message`] \u2014 `send_message(to, text)`."};
  return def;
}

const sjson::RecordDef<BroadcastArgs>& BroadcastArgs::json_record() {
  static const sjson::RecordDef<BroadcastArgs> def{
      "BroadcastArgs",
      {described_required("text", &BroadcastArgs::text, "The message text to send to every teammate.")},
      "Arguments for [`WendrixMcp::broadcast`] \u2014 `broadcast(text)`."};
  return def;
}

const sjson::RecordDef<MessageConductorArgs>& MessageConductorArgs::json_record() {
  static const sjson::RecordDef<MessageConductorArgs> def{
      "MessageConductorArgs",
      {described_required("text", &MessageConductorArgs::text,
                          "The message text to send to the conductor (the user's panel).")},
      "Arguments for [`WendrixMcp::message_conductor`] \u2014 `message_conductor(text)`."};
  return def;
}

const sjson::RecordDef<CheckMessagesArgs>& CheckMessagesArgs::json_record() {
  static const sjson::RecordDef<CheckMessagesArgs> def{
      "CheckMessagesArgs",
      {described("limit", &CheckMessagesArgs::limit,
                 "Max unread messages to return this call (all unread if omitted). Must be at\n"
                 "least 1; zero is rejected (it used to masquerade as \"no unread\" while mail existed).",
                 {}, R"({"type":["integer","null"],"format":"uint64","minimum":1})"),
       described("peek", &CheckMessagesArgs::peek,
                 "Read without advancing the read cursor (re-read without marking messages read)."),
       described("ack", &CheckMessagesArgs::ack,
                 "The `lease` echoed back from your previous `check_messages` result, to confirm\n"
                 "receipt of that page. With the exact current lease the page is retired and the\n"
                 "next page issued; a missing or stale lease reissues the SAME page (so a page you\n"
                 "never received is never skipped). Omit on your first poll. Ignored when `peek`.")},
      "Arguments for [`WendrixMcp::check_messages`] \u2014 `check_messages(limit?, peek?, ack?)`\n"
      "(Layer 1 per-agent inbox). All fields are optional."};
  return def;
}

const sjson::RecordDef<AppendBoardArgs>& AppendBoardArgs::json_record() {
  static const sjson::RecordDef<AppendBoardArgs> def{
      "AppendBoardArgs",
      {described_required("note", &AppendBoardArgs::note, "The note to append to the shared board.")},
      "Arguments for [`WendrixMcp::append_board`] \u2014 `append_board(note)`."};
  return def;
}

const sjson::RecordDef<UrgentMessageArgs>& UrgentMessageArgs::json_record() {
  static const sjson::RecordDef<UrgentMessageArgs> def{
      "UrgentMessageArgs",
      {described_required("to", &UrgentMessageArgs::to, "The teammate to reach mid-turn (by name or id)."),
       described_required("text", &UrgentMessageArgs::text, "The message text.")},
      "Arguments for [`WendrixMcp::urgent_message`] \u2014 `urgent_message(to, text)`. Lead-only: the text\n"
      "is typed into the teammate's live turn where its CLI reads input mid-turn, else it is queued."};
  return def;
}

const sjson::RecordDef<RestartAgentsArgs>& RestartAgentsArgs::json_record() {
  static const sjson::RecordDef<RestartAgentsArgs> def{
      "RestartAgentsArgs",
      {described_required("agents", &RestartAgentsArgs::agents,
                          "The agents to restart: a list of ids/names, or the string \"all\" for every agent\n"
                          "in the caller's workspace.",
                          {}, R"({"anyOf":[{"type":"array","items":{"type":"string"}},{"type":"string","enum":["all"]}]})"),
       described("mode", &RestartAgentsArgs::mode,
                 "\"resume\" (default; keeps the conversation \u2014 an offline agent just starts, a live\n"
                 "agent stops then starts) or \"fresh\" (discard the conversation and relaunch clean \u2014\n"
                 "the wedged-agent escape hatch).")},
      "Arguments for [`WendrixMcp::restart_agents`] \u2014 `restart_agents(agents, mode?)`."};
  return def;
}

const sjson::RecordDef<AskUserArgs>& AskUserArgs::json_record() {
  static const sjson::RecordDef<AskUserArgs> def{
      "AskUserArgs",
      {described_required("question", &AskUserArgs::question,
                          "The question to put to the user. One clear question, no preamble."),
       described("options", &AskUserArgs::options,
                 "Up to 8 short answers to offer as buttons. Omit for a free-text answer."),
       described("timeout_secs", &AskUserArgs::timeout_secs,
                 "How long to wait, in seconds (default 600, max 3600). The call returns a\n"
                 "typed `timeout:` result if nobody answers in time.")},
      "Arguments for [`WendrixMcp::ask_user`] \u2014 `ask_user(question, options?, timeout_secs?)`: one\n"
      "question to the user from a pane without a terminal of its own; the answer comes back as\n"
      "the tool's result."};
  return def;
}

const sjson::RecordDef<ListTasksArgs>& ListTasksArgs::json_record() {
  static const sjson::RecordDef<ListTasksArgs> def{
      "ListTasksArgs",
      {described("goal_id", &ListTasksArgs::goal_id,
                 "The goal to list tasks for; empty/omitted uses the newest goal in your workspace.")}};
  return def;
}

const sjson::RecordDef<ClaimTaskArgs>& ClaimTaskArgs::json_record() {
  static const sjson::RecordDef<ClaimTaskArgs> def{
      "ClaimTaskArgs", {described_required("task_id", &ClaimTaskArgs::task_id, "The structured task id to claim.")}};
  return def;
}

const sjson::RecordDef<CompleteTaskArgs>& CompleteTaskArgs::json_record() {
  static const sjson::RecordDef<CompleteTaskArgs> def{
      "CompleteTaskArgs",
      {described_required("task_id", &CompleteTaskArgs::task_id, "The structured task id to complete."),
       described_required("summary", &CompleteTaskArgs::summary, "A short summary of what was done.")}};
  return def;
}

const sjson::RecordDef<FailTaskArgs>& FailTaskArgs::json_record() {
  static const sjson::RecordDef<FailTaskArgs> def{
      "FailTaskArgs",
      {described_required("task_id", &FailTaskArgs::task_id, "The structured task id that is blocked/failed."),
       described_required("reason", &FailTaskArgs::reason, "Why the task could not be completed.")}};
  return def;
}

const sjson::RecordDef<AssignTaskArgs>& AssignTaskArgs::json_record() {
  static const sjson::RecordDef<AssignTaskArgs> def{
      "AssignTaskArgs",
      {described_required("to", &AssignTaskArgs::to, "The teammate to delegate to (by name or id)."),
       described_required("task", &AssignTaskArgs::task, "The task text to hand them.")}};
  return def;
}

const sjson::RecordDef<AgentTaskMirrorItem>& AgentTaskMirrorItem::json_record() {
  static const sjson::RecordDef<AgentTaskMirrorItem> def{
      "AgentTaskMirrorItem",
      {described("id", &AgentTaskMirrorItem::id,
                 "Stable CLI task id when one exists. Wendrix generates one when omitted."),
       described_required("title", &AgentTaskMirrorItem::title,
                          "Concise task title/content shown on this agent's card."),
       described_required("status", &AgentTaskMirrorItem::status,
                          "pending, in_progress, completed, blocked, or cancelled.")}};
  return def;
}

const sjson::RecordDef<SetAgentTasksArgs>& SetAgentTasksArgs::json_record() {
  static const sjson::RecordDef<SetAgentTasksArgs> def{
      "SetAgentTasksArgs",
      {described_required("tasks", &SetAgentTasksArgs::tasks,
                          "The complete current list. Replaces the previous snapshot; `[]` clears it.")},
      "Arguments for the opt-in per-agent task display. This is a private,\n"
      "caller-scoped mirror of the CLI's own plan; it is deliberately separate from\n"
      "Conduct's workspace-level `set_todo` and structured goal tasks."};
  return def;
}

const sjson::RecordDef<SetAgentMediaArgs>& SetAgentMediaArgs::json_record() {
  static const sjson::RecordDef<SetAgentMediaArgs> def{
      "SetAgentMediaArgs",
      {described_required("files", &SetAgentMediaArgs::files,
                          "Full paths of the image or video files you produced. Replaces the\n"
                          "previous list; `[]` clears it.")},
      "Arguments for the opt-in media declaration. Paths only: the tracker already\n"
      "knows a file's kind, size and write time, and the one thing it cannot know is\n"
      "WHOSE it is."};
  return def;
}

const sjson::RecordDef<SubmitPlanArgs>& SubmitPlanArgs::json_record() {
  static const sjson::RecordDef<SubmitPlanArgs> def{
      "SubmitPlanArgs",
      {described_required("goal_id", &SubmitPlanArgs::goal_id, "The goal whose plan is being submitted."),
       described_required("tasks", &SubmitPlanArgs::tasks,
                          "One task per goal participant. Every task must identify exactly one unique\n"
                          "participant with `assignee` (an id or name); `to` is the legacy alias.\n"
                          "`assignee_id` is an OUTPUT field and is rejected here with a corrective error.")}};
  return def;
}

const sjson::RecordDef<CreateGoalArgs>& CreateGoalArgs::json_record() {
  static const sjson::RecordDef<CreateGoalArgs> def{
      "CreateGoalArgs",
      {described_required("title", &CreateGoalArgs::title,
                          "The goal title (the short name shown in the team surfaces)."),
       described("description", &CreateGoalArgs::description,
                 "Optional longer description / context for the goal.")}};
  return def;
}

const sjson::RecordDef<AgentSpec>& AgentSpec::json_record() {
  static const sjson::RecordDef<AgentSpec> def{
      "AgentSpec",
      {described("name", &AgentSpec::name, "Agent name; omitted \u2192 the next free \"Agent N\"."),
       described("role", &AgentSpec::role,
                 "Canonical role (builder/researcher/reviewer/tester); drives engine/model."),
       described("specialty", &AgentSpec::specialty, "Role specialty focus."),
       described("engine", &AgentSpec::engine, "Engine id; overrides the role default when present."),
       described("model", &AgentSpec::model, "Model id; overrides the role default when present."),
       described("effort", &AgentSpec::effort,
                 "Effort tier (e.g. low/medium/high/xhigh/max); blank fills from workspace\n"
                 "conduct_defaults via create_agent's field_or_default."),
       described("permission_mode", &AgentSpec::permission_mode,
                 "Permission mode (e.g. manual/acceptEdits/plan/auto); blank fills from\n"
                 "workspace conduct_defaults."),
       described("speed", &AgentSpec::speed,
                 "Speed tier (e.g. standard/fast); blank fills from workspace conduct_defaults."),
       described("start", &AgentSpec::start, "Start the agent's pane immediately after creation (default false)."),
       described("is_lead", &AgentSpec::is_lead,
                 "REJECTION TRIPWIRE, not a creation field: v1 forbids new leads (the workspace\n"
                 "already has one). Present only so an `is_lead:true` spec is refused explicitly\n"
                 "rather than silently dropped by the argument reader, which skips unknown fields.")},
      "One agent to create. Every field is optional: `role` drives the engine/model\n"
      "default when `engine`/`model` are omitted, and the workspace `conduct_defaults`\n"
      "fill anything still empty inside [`mutators::create_agent`]."};
  return def;
}

const sjson::RecordDef<CreateTeamArgs>& CreateTeamArgs::json_record() {
  static const sjson::RecordDef<CreateTeamArgs> def{
      "CreateTeamArgs", {described_required("specs", &CreateTeamArgs::specs, "The agents to create.")}};
  return def;
}

const sjson::RecordDef<TodoItem>& TodoItem::json_record() {
  static const sjson::RecordDef<TodoItem> def{
      "TodoItem",
      {described("title", &TodoItem::title, "The item's free-text title (Lead-authored narration)."),
       described("done", &TodoItem::done,
                 "Whether the Lead has marked this item done (set as part of the same replace).")},
      "One curated todo item: a Lead-authored free-text `title` + a Lead-set `done` flag.\n"
      "The tool-argument type; mirrors `model::CuratedTodoItem`'s JSON shape `{title, done}`\n"
      "so the stored value deserializes into the projection's typed field unchanged."};
  return def;
}

const sjson::RecordDef<SetTodoArgs>& SetTodoArgs::json_record() {
  static const sjson::RecordDef<SetTodoArgs> def{
      "SetTodoArgs",
      {described_required("items", &SetTodoArgs::items, "The full todo list (replaces whatever was there).")}};
  return def;
}

// ------------------------------------------------------------ gates

namespace {

// A key-store lookup that fails counts as a closed gate.
bool key_present(std::string_view name) {
  try {
    return backend::keys::resolve_entry(name).has_value();
  } catch (...) {
    return false;
  }
}

bool on(const std::atomic<bool>& flag) { return flag.load(std::memory_order_acquire); }

}  // namespace

Gates Gates::read() {
  Gates g;
  g.tasks_display = on(agent_tasks::ENABLED);
  g.android = android::is_available();
  g.declared_media = media_tracker::DECLARED_ROUTE.load();
  g.fal = on(plugins::FAL_ENABLED) && key_present("plugin-fal");
  if (on(plugins::TOPAZ_ENABLED)) {
    g.topaz_web = plugins::topaz::AUTH_MODE.load(std::memory_order_acquire) == 1;
    g.topaz = g.topaz_web || key_present("plugin-topaz");
  }
  g.comfy = plugins::comfy_ready();
  g.adobe = plugins::adobe_ready();
  if (on(plugins::HI3D_ENABLED)) {
    g.hi3d_web = plugins::hi3d::AUTH_MODE.load(std::memory_order_acquire) == 1;
    g.hi3d = g.hi3d_web || plugins::hi3d::has_credentials();
  }
  g.huggingface = on(plugins::HUGGINGFACE_ENABLED) && key_present("plugin-huggingface");
  g.cargo = on(plugins::CARGO_ENABLED);
  return g;
}

std::string instructions(const Gates& g) {
  std::vector<const std::string*> first;
  if (g.tasks_display) first.push_back(&texts::TASKS_DISPLAY);
  if (g.declared_media) first.push_back(&texts::DECLARED_MEDIA);
  if (g.fal) first.push_back(&texts::FAL);
  if (g.topaz) first.push_back(g.topaz_web ? &texts::TOPAZ_WEB : &texts::TOPAZ_API);
  if (g.comfy) first.push_back(&texts::COMFY);
  if (g.adobe) first.push_back(&texts::ADOBE);
  if (g.hi3d) first.push_back(g.hi3d_web ? &texts::HI3D_WEB : &texts::HI3D_API);
  if (g.cargo) first.push_back(&texts::CARGO);

  using plugins::RuntimeState;
  std::vector<const std::string*> second{&texts::QUESTIONS};
  if (plugins::comfy_mcp_ready()) second.push_back(&texts::COMFY_MCP);
  if (on(plugins::STRUDEL_ENABLED) && plugins::strudel_runtime::snapshot() == RuntimeState::Ready)
    second.push_back(&texts::STRUDEL);
  if (g.huggingface) second.push_back(&texts::HUGGINGFACE);
  if (on(plugins::BLENDER_ENABLED) && plugins::blender_runtime::snapshot() == RuntimeState::Ready)
    second.push_back(&texts::BLENDER);
  if (on(plugins::WATCH_ENABLED) && plugins::watch_runtime::snapshot() == RuntimeState::Ready)
    second.push_back(&texts::WATCH);

  auto join = [](const std::vector<const std::string*>& parts) {
    std::string out;
    for (const auto* p : parts) {
      if (!out.empty()) out += "\n\n";
      out += *p;
    }
    return out;
  };
  if (first.empty()) return join(second);
  return join(first) + "\n\n" + join(second);
}

// ------------------------------------------------------------ catalogue

namespace {

const Json& empty_object() {
  static const Json v = Json::object();
  return v;
}

const Json& empty_schema() {
  static const Json s = {{"type", "object"}, {"properties", Json::object()}};
  return s;
}

template <class A>
const Json& schema_for() {
  static const Json s = sjson::schema_of<A>();
  return s;
}

std::string found_kind(const Json& v) {
  if (v.is_array()) return "sequence";
  if (v.is_string()) return "string " + sjson::debug_quote(v.get<std::string>());
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number()) return "number " + v.dump();
  return "unexpected value";
}

using Body = std::function<Json(const WendrixMcp&, const router::Request&)>;

// A call's "arguments" read strictly into record A (absent: an empty
// object); the reader's text when they do not fit.
template <class A>
tl::expected<A, std::string> read_args(const Json& args) {
  const Json& obj = args.is_null() ? empty_object() : args;
  if (!obj.is_object())
    return tl::unexpected("invalid type: " + found_kind(obj) + ", expected " + A::json_record().expecting());
  auto parsed = sjson::from_value<A>(obj);
  if (!parsed) return tl::unexpected(parsed.error().text());
  return std::move(*parsed);
}

// Refuses a request without a caller for a tool that does not look for its
// own, before the tool runs.
Json guarded(bool reads_caller, const WendrixMcp& mcp, const router::Request& req, const Body& body) {
  if (!reads_caller && !caller_of(req)) return text_result("error: unknown caller");
  return body(mcp, req);
}

// A tool without an argument record: whatever arguments come are ignored.
ToolEntry plain(std::string_view name, bool reads_caller, Body body) {
  ToolEntry e;
  e.name = name;
  e.description = texts::description(name);
  e.input_schema = &empty_schema;
  e.reads_caller = reads_caller;
  e.run = [reads_caller, body = std::move(body)](const WendrixMcp& mcp, const router::Request& req,
                                                 const Json&) -> tl::expected<Json, std::string> {
    return guarded(reads_caller, mcp, req, body);
  };
  return e;
}

// A tool with argument record A, read strictly before the tool runs.
template <class A>
ToolEntry with_args(std::string_view name, bool reads_caller,
                    std::function<Json(const WendrixMcp&, const router::Request&, const A&)> body) {
  ToolEntry e;
  e.name = name;
  e.description = texts::description(name);
  e.input_schema = &schema_for<A>;
  e.reads_caller = reads_caller;
  e.run = [reads_caller, body = std::move(body)](const WendrixMcp& mcp, const router::Request& req,
                                                 const Json& args) -> tl::expected<Json, std::string> {
    auto parsed = read_args<A>(args);
    if (!parsed) return tl::unexpected(parsed.error());
    return guarded(reads_caller, mcp, req, [&](const WendrixMcp& m, const router::Request& r) { return body(m, r, *parsed); });
  };
  return e;
}

// Tools whose bodies are not part of this build: they refuse an unknown
// caller first and otherwise say so.
std::string not_available(std::string_view name) {
  return "error: " + std::string(name) + " is not available in this build";
}

Body unbuilt(std::string_view name) {
  return [name](const WendrixMcp& mcp, const router::Request& req) {
    if (!mcp.caller_ctx(req)) return text_result("error: unknown caller");
    return text_result(not_available(name));
  };
}

template <class A>
std::function<Json(const WendrixMcp&, const router::Request&, const A&)> unbuilt_args(std::string_view name) {
  return [name](const WendrixMcp& mcp, const router::Request& req, const A&) { return unbuilt(name)(mcp, req); };
}

// The Unreal editor tools answer with a JSON object of their own.
Body unreal_unbuilt(std::string_view name) {
  return [name](const WendrixMcp& mcp, const router::Request& req) {
    auto who = mcp.unreal_caller(req);
    Json answer = std::holds_alternative<Json>(who)
                      ? std::get<Json>(who)
                      : Json{{"ok", false}, {"error", std::string(name) + " is not available in this build"}};
    return text_result(answer.dump());
  };
}

// The calling agent's id; "" without a resolved caller, which every
// Conduct operation refuses in its own words.
std::string caller_id_of(const router::Request& req) {
  auto c = caller_of(req);
  return c ? c->agent_id : std::string();
}

// A free-text task handed to a teammate outside any goal plan.
Json assign_task_tool(const WendrixMcp& m, const router::Request& r, const AssignTaskArgs& a) {
  auto ctx = m.caller_ctx(r);
  if (!ctx) return text_result("error: unknown caller");
  const auto roster = mates(m.store(), *ctx);
  const Teammate* mate = resolve_mate(roster, a.to);
  if (!mate) return text_result("error: no teammate named '" + a.to + "'.");
  conduct::tasks::assign_task(m.store(), mate->id, a.task);
  // Every assignment is a prompt of its own, never replacing an earlier one.
  const std::string key = "manual:" + ctx->agent_id + ":" + mate->id + ":" + mutators::uuid8();
  const bool typed = conduct::queue::queue_prompt(m.store(), mate->id, "[task from " + ctx->name + "] " + a.task, key);
  feed::record_feed_by(m.store(), "assign", ctx->name, std::nullopt, mate->name, a.task, typed, ctx->workspace_id);
  if (typed) return text_result("assigned to " + mate->name + ".");
  return text_result(mate->name + " not running \u2014 task saved; it will show when they start.");
}

// An integration tool of a group whose bodies are not part of this build.
ToolEntry integration(std::string_view name, bool reads_caller) { return plain(name, reads_caller, unbuilt(name)); }

std::vector<ToolEntry> build_catalogue() {
  std::vector<ToolEntry> c;
  c.reserve(CATALOGUE_SIZE);
  c.push_back(plain("whoami", true, [](const WendrixMcp& m, const router::Request& r) {
    return text_result(m.whoami(r));
  }));
  c.push_back(with_args<SetAgentTasksArgs>(
      "set_agent_tasks", true, [](const WendrixMcp& m, const router::Request& r, const SetAgentTasksArgs& a) {
        return text_result(m.set_agent_tasks(r, a.tasks));
      }));
  c.push_back(with_args<SetAgentMediaArgs>(
      "set_agent_media", true, [](const WendrixMcp& m, const router::Request& r, const SetAgentMediaArgs& a) {
        return text_result(m.set_agent_media(r, a.files));
      }));
  // Integration tools: (name, reads its caller), in registration order.
  static const std::pair<std::string_view, bool> first_integrations[] = {
      {"fal_list_models", false},        {"fal_generate", true},
      {"fal_job_status", false},         {"cargo_status", false},
      {"cargo_connect", false},          {"cargo_list_kits", false},
      {"cargo_search_assets", true},     {"cargo_asset_info", false},
      {"cargo_list_collections", false}, {"cargo_collection_assets", false},
      {"cargo_download_asset", false},   {"cargo_download_status", false},
      {"cargo_list_downloads", false},   {"hf_whoami", false},
      {"hf_search_models", false},       {"hf_model_info", false},
      {"hf_search_datasets", false},     {"hf_search_spaces", false},
      {"topaz_list_models", false},      {"topaz_model_info", false},
      {"topaz_credits", false},          {"topaz_estimate", false},
      {"topaz_enhance", true},           {"topaz_video_enhance", true},
      {"topaz_job_status", false},       {"adobe_apps", false},
      {"adobe_photoshop_script", true},  {"adobe_photoshop_open", true},
      {"adobe_photoshop_export", true},  {"adobe_generative_fill", true},
      {"adobe_illustrator_script", true}, {"adobe_after_effects_render", true},
      {"adobe_job_status", false},       {"hi3d_list_models", false},
      {"hi3d_model_info", false},        {"hi3d_credits", false},
      {"hi3d_generate", true},           {"hi3d_relief", true},
      {"hi3d_split", true},              {"hi3d_multicolor", true},
      {"hi3d_job_status", false},        {"comfy_status", false},
      {"comfy_list_workflows", true},    {"comfy_run", true},
      {"comfy_job_status", false},       {"comfy_list_models", false},
      {"comfy_free_vram", false},
  };
  for (const auto& [name, reads] : first_integrations) c.push_back(integration(name, reads));
  c.push_back(plain("list_teammates", true, [](const WendrixMcp& m, const router::Request& r) {
    return m.list_teammates(r);
  }));
  c.push_back(with_args<SendMessageArgs>(
      "send_message", true, [](const WendrixMcp& m, const router::Request& r, const SendMessageArgs& a) {
        return text_result(m.send_message(caller_of(r), a.to, a.text));
      }));
  c.push_back(with_args<BroadcastArgs>(
      "broadcast", true, [](const WendrixMcp& m, const router::Request& r, const BroadcastArgs& a) {
        return text_result(m.broadcast(r, a.text));
      }));
  c.push_back(with_args<MessageConductorArgs>(
      "message_conductor", true, [](const WendrixMcp& m, const router::Request& r, const MessageConductorArgs& a) {
        return text_result(m.message_conductor(r, a.text));
      }));
  {
    // The question waits without a thread; the answer ends the call.
    ToolEntry ask = with_args<AskUserArgs>("ask_user", true, unbuilt_args<AskUserArgs>("ask_user"));
    ask.run = nullptr;
    ask.run_async = [](const WendrixMcp& m, const router::Request& r, const Json& args, ToolEntry::Done done) {
      auto parsed = read_args<AskUserArgs>(args);
      if (!parsed) return done(tl::unexpected(parsed.error()));
      m.ask_user(r, parsed->question, parsed->options.value_or(std::vector<std::string>{}), parsed->timeout_secs,
                 [done](std::string text) { done(text_result(std::move(text))); });
    };
    c.push_back(std::move(ask));
  }
  c.push_back(plain("read_board", true, [](const WendrixMcp& m, const router::Request& r) {
    return text_result(m.read_board(r));
  }));
  c.push_back(with_args<AppendBoardArgs>(
      "append_board", true, [](const WendrixMcp& m, const router::Request& r, const AppendBoardArgs& a) {
        return text_result(m.append_board(caller_of(r), a.note));
      }));
  c.push_back(with_args<HeartbeatArgs>(
      "heartbeat", true, [](const WendrixMcp& m, const router::Request& r, const HeartbeatArgs& a) {
        return text_result(m.heartbeat(r, a.phase));
      }));
  c.push_back(with_args<CheckMessagesArgs>(
      "check_messages", true, [](const WendrixMcp& m, const router::Request& r, const CheckMessagesArgs& a) {
        return text_result(m.check_messages(r, a.limit, a.peek, a.ack));
      }));
  c.push_back(with_args<UrgentMessageArgs>(
      "urgent_message", true, [](const WendrixMcp& m, const router::Request& r, const UrgentMessageArgs& a) {
        return text_result(m.urgent_message(r, a.to, a.text));
      }));
  c.push_back(with_args<SubmitPlanArgs>(
      "submit_plan", true, [](const WendrixMcp& m, const router::Request& r, const SubmitPlanArgs& a) {
        Json tasks = Json::array();
        for (const auto& t : a.tasks) tasks.push_back(t.value);
        return text_result(conduct::plan::submit_plan(m.store(), caller_id_of(r), a.goal_id, tasks));
      }));
  c.push_back(with_args<CreateTeamArgs>(
      "create_team", true, [](const WendrixMcp& m, const router::Request& r, const CreateTeamArgs& a) {
        auto made = conduct::roster::create_team(m.store(), caller_id_of(r), a.specs);
        if (!made) return text_result(made.error());
        Json rows = Json::array();
        for (const auto& row : *made)
          rows.push_back(Json{{"id", row.id}, {"name", row.name}, {"role", row.role}, {"engine", row.engine},
                              {"model", row.model}});
        return list_result(std::move(rows));
      }));
  c.push_back(with_args<SetTodoArgs>(
      "set_todo", true, [](const WendrixMcp& m, const router::Request& r, const SetTodoArgs& a) {
        auto stored = conduct::todo::set_todo(m.store(), caller_id_of(r), a.items);
        if (!stored) return text_result(stored.error());
        return text_result("Set " + std::to_string(*stored) + " todo item(s).");
      }));
  c.push_back(with_args<CreateGoalArgs>(
      "create_goal", true, [](const WendrixMcp& m, const router::Request& r, const CreateGoalArgs& a) {
        auto made = conduct::orchestrate::create_goal(m.store(), caller_id_of(r), a.title, a.description);
        if (!made) return text_result("error: " + made.error().message);
        return text_result("Created goal " + *made + " (status: planning). Next: submit_plan(goal_id=\"" + *made +
                           "\", tasks=[...]) with one task per participant.");
      }));
  c.push_back(with_args<RestartAgentsArgs>(
      "restart_agents", true, [](const WendrixMcp& m, const router::Request& r, const RestartAgentsArgs& a) {
        return text_result(m.restart_agents(r, a.agents, a.mode));
      }));
  c.push_back(with_args<ListTasksArgs>(
      "list_tasks", true, [](const WendrixMcp& m, const router::Request& r, const ListTasksArgs& a) {
        return list_result(conduct::tasks::list_tasks(m.store(), caller_id_of(r), a.goal_id));
      }));
  c.push_back(with_args<ClaimTaskArgs>(
      "claim_task", true, [](const WendrixMcp& m, const router::Request& r, const ClaimTaskArgs& a) {
        return text_result(conduct::tasks::claim_task(m.store(), caller_id_of(r), a.task_id));
      }));
  c.push_back(with_args<CompleteTaskArgs>(
      "complete_task", true, [](const WendrixMcp& m, const router::Request& r, const CompleteTaskArgs& a) {
        return text_result(conduct::tasks::complete_task(m.store(), caller_id_of(r), a.task_id, a.summary));
      }));
  c.push_back(with_args<FailTaskArgs>(
      "fail_task", true, [](const WendrixMcp& m, const router::Request& r, const FailTaskArgs& a) {
        return text_result(conduct::tasks::fail_task(m.store(), caller_id_of(r), a.task_id, a.reason));
      }));
  c.push_back(with_args<AssignTaskArgs>("assign_task", true, assign_task_tool));
  c.push_back(plain("unreal_editor_status", true, unreal_unbuilt("unreal_editor_status")));
  c.push_back(plain("start_unreal_editor", true, unreal_unbuilt("start_unreal_editor")));
  c.push_back(integration("android_devices", false));
  c.push_back(integration("android_boot", false));
  c.push_back(integration("android_input", false));
  c.push_back(integration("android_screencap", false));
  c.push_back(plain("stop_unreal_editor", true, unreal_unbuilt("stop_unreal_editor")));
  return c;
}

}  // namespace

const std::vector<ToolEntry>& WendrixMcp::tool_router() {
  static const std::vector<ToolEntry> catalogue = build_catalogue();
  return catalogue;
}

}  // namespace core::team
