#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sjson/codec.hpp"

// Argument records of the team MCP tools. Each is declared once, with its
// field descriptions; the tool's input schema and its argument reading both
// come from that declaration.
namespace core::team {

// A JSON object with any members, passed on as given.
struct FreeObject {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
};

struct HeartbeatArgs {
  std::optional<std::string> phase;
  static const sjson::RecordDef<HeartbeatArgs>& json_record();
};

struct SendMessageArgs {
  std::string to;
  std::string text;
  static const sjson::RecordDef<SendMessageArgs>& json_record();
};

struct BroadcastArgs {
  std::string text;
  static const sjson::RecordDef<BroadcastArgs>& json_record();
};

struct MessageConductorArgs {
  std::string text;
  static const sjson::RecordDef<MessageConductorArgs>& json_record();
};

struct CheckMessagesArgs {
  std::optional<std::uint64_t> limit;
  bool peek = false;
  std::optional<std::string> ack;
  static const sjson::RecordDef<CheckMessagesArgs>& json_record();
};

struct AppendBoardArgs {
  std::string note;
  static const sjson::RecordDef<AppendBoardArgs>& json_record();
};

struct UrgentMessageArgs {
  std::string to;
  std::string text;
  static const sjson::RecordDef<UrgentMessageArgs>& json_record();
};

struct RestartAgentsArgs {
  // A list of ids/names or "all"; checked by the tool itself.
  nlohmann::ordered_json agents;
  std::optional<std::string> mode;
  static const sjson::RecordDef<RestartAgentsArgs>& json_record();
};

struct AskUserArgs {
  std::string question;
  std::optional<std::vector<std::string>> options;
  std::optional<std::uint64_t> timeout_secs;
  static const sjson::RecordDef<AskUserArgs>& json_record();
};

struct ListTasksArgs {
  std::string goal_id;
  static const sjson::RecordDef<ListTasksArgs>& json_record();
};

struct ClaimTaskArgs {
  std::string task_id;
  static const sjson::RecordDef<ClaimTaskArgs>& json_record();
};

struct CompleteTaskArgs {
  std::string task_id;
  std::string summary;
  static const sjson::RecordDef<CompleteTaskArgs>& json_record();
};

struct FailTaskArgs {
  std::string task_id;
  std::string reason;
  static const sjson::RecordDef<FailTaskArgs>& json_record();
};

struct AssignTaskArgs {
  std::string to;
  std::string task;
  static const sjson::RecordDef<AssignTaskArgs>& json_record();
};

struct AgentTaskMirrorItem {
  std::optional<std::string> id;
  std::string title;
  std::string status;
  static const sjson::RecordDef<AgentTaskMirrorItem>& json_record();
};

struct SetAgentTasksArgs {
  std::vector<AgentTaskMirrorItem> tasks;
  static const sjson::RecordDef<SetAgentTasksArgs>& json_record();
};

struct SetAgentMediaArgs {
  std::vector<std::string> files;
  static const sjson::RecordDef<SetAgentMediaArgs>& json_record();
};

// The body of the prompt hook.
struct PendingPromptArgs {
  std::optional<std::string> prompt;
  bool sticky = false;
  static const sjson::RecordDef<PendingPromptArgs>& json_record();
};

// The body of the turn hook: "started", "finished", "tool_started" or
// "tool_finished".
struct TurnEventArgs {
  std::string turn;
  static const sjson::RecordDef<TurnEventArgs>& json_record();
};

struct SubmitPlanArgs {
  std::string goal_id;
  std::vector<FreeObject> tasks;
  static const sjson::RecordDef<SubmitPlanArgs>& json_record();
};

struct CreateGoalArgs {
  std::string title;
  std::optional<std::string> description;
  static const sjson::RecordDef<CreateGoalArgs>& json_record();
};

struct AgentSpec {
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<std::string> specialty;
  std::optional<std::string> engine;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> permission_mode;
  std::optional<std::string> speed;
  std::optional<bool> start;
  std::optional<bool> is_lead;
  static const sjson::RecordDef<AgentSpec>& json_record();
};

struct CreateTeamArgs {
  std::vector<AgentSpec> specs;
  static const sjson::RecordDef<CreateTeamArgs>& json_record();
};

struct TodoItem {
  std::string title;
  bool done = false;
  static const sjson::RecordDef<TodoItem>& json_record();
};

struct SetTodoArgs {
  std::vector<TodoItem> items;
  static const sjson::RecordDef<SetTodoArgs>& json_record();
};

}  // namespace core::team

// A free-form object: anything but a JSON object is a type error.
template <>
struct sjson::Codec<core::team::FreeObject> {
  static std::string expecting() { return "a map"; }
  static Status read(Source& s, core::team::FreeObject& out) {
    nlohmann::ordered_json v;
    if (auto st = s.read_any(v); !st) return st;
    if (!v.is_object()) {
      const Unexpected found = v.is_array()     ? Unexpected::seq()
                               : v.is_null()    ? Unexpected::null()
                               : v.is_boolean() ? Unexpected::boolean(v.get<bool>())
                               : v.is_string()  ? Unexpected::str(v.get<std::string>())
                               : v.is_number_float() ? Unexpected::floating(v.get<double>())
                               : v.is_number_unsigned() ? Unexpected::unsigned_int(v.get<std::uint64_t>())
                                                        : Unexpected::signed_int(v.get<std::int64_t>());
      return tl::unexpected(s.locate(invalid_type(found, "a map")));
    }
    out.value = std::move(v);
    return {};
  }
  static void write(Writer& w, const core::team::FreeObject& v) { w.raw(v.value); }
};
