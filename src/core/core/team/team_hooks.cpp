// What agents tell the program that it cannot see by itself: the task and
// media mirror tools, and the hook routes that the engines' hook helper
// posts planner lists, waiting prompts and turn events to.
#include <algorithm>
#include <filesystem>
#include <variant>

#include "panes/agent_pty.hpp"
#include "agent_tasks.hpp"
#include "attention.hpp"
#include "core/http/http_server.hpp"
#include "core/http/loopback_guard.hpp"
#include "core/http/router.hpp"
#include "core/team/team.hpp"
#include "core/team/team_args.hpp"
#include "media_tracker.hpp"
#include "sjson/traced.hpp"
#include "util/utf8.hpp"

namespace core::team {

using router::Request;
using router::Response;

const sjson::RecordDef<PendingPromptArgs>& PendingPromptArgs::json_record() {
  static const sjson::RecordDef<PendingPromptArgs> def{
      "PendingPromptArgs",
      {sjson::field("prompt", &PendingPromptArgs::prompt), sjson::field("sticky", &PendingPromptArgs::sticky)}};
  return def;
}

const sjson::RecordDef<TurnEventArgs>& TurnEventArgs::json_record() {
  static const sjson::RecordDef<TurnEventArgs> def{"TurnEventArgs", {sjson::required("turn", &TurnEventArgs::turn)}};
  return def;
}

std::vector<agent_tasks::AgentTaskItem> mirror_items_to_tasks(const std::vector<AgentTaskMirrorItem>& items,
                                                              std::string_view prefix) {
  std::vector<agent_tasks::AgentTaskItem> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    const bool usable = item.id && !util::utf8::trim(util::utf8::lossy(*item.id)).empty();
    out.push_back({usable ? *item.id : std::string(prefix) + "-" + std::to_string(i + 1), item.title,
                   agent_tasks::AgentTaskStatus::from_wire(item.status)});
  }
  return out;
}

// ------------------------------------------------------------ mirror tools

std::string WendrixMcp::set_agent_tasks(const Request& req, const std::vector<AgentTaskMirrorItem>& tasks) const {
  if (!agent_tasks::enabled()) return "task display is disabled in Wendrix Settings";
  const auto caller = caller_of(req);
  if (!caller) return "error: unknown caller";
  if (!agent_tasks::view(caller->agent_id)) return "error: no active tracked pane session";
  if (!agent_tasks::replace_reported_tasks(caller->agent_id, mirror_items_to_tasks(tasks, "reported-task")))
    return "exact provider task events are active; cooperative mirror ignored";
  // The count is of the items as submitted, before the registry's cleaning.
  if (tasks.empty()) return "task display cleared";
  return "task display updated (" + std::to_string(tasks.size()) + " items)";
}

std::string WendrixMcp::set_agent_media(const Request& req, const std::vector<std::string>& files) const {
  if (!media_tracker::ENABLED.load(std::memory_order_acquire)) return "media tracking is disabled in Wendrix Settings";
  if (!media_tracker::DECLARED_ROUTE.load(std::memory_order_acquire))
    return "media declaration is disabled in Wendrix Settings";
  const auto caller = caller_of(req);
  if (!caller) return "error: unknown caller";
  const std::vector<std::filesystem::path> paths(files.begin(), files.end());
  const std::size_t kept = media_tracker::replace_declared(caller->agent_id, paths);
  if (kept == 0) return "media list cleared";
  if (kept < files.size())
    return "media list updated (" + std::to_string(kept) + " of " + std::to_string(files.size()) +
           " kept; the rest are not images or videos)";
  return "media list updated (" + std::to_string(kept) + " files)";
}

// ------------------------------------------------------------ hook routes

namespace {

// The type and size refusals of a hook body, in that order.
std::optional<Response> body_refusal(const Request& req, bool too_large) {
  const std::string* type = req.header("content-type");
  if (!type || !loopback_guard::is_json_content_type(*type, true))
    return Response::text(415, "Expected request with `Content-Type: application/json`");
  if (too_large || req.body.size() > http_server::kBodyLimit)
    return Response::text(413, "Failed to buffer the request body: length limit exceeded");
  return std::nullopt;
}

// The body read strictly as record T, or the refusal: 400 for text that is
// not JSON, 422 for JSON that does not fit; the reader's message is led by
// the path of the offending value when it lies below the top.
template <class T>
std::variant<T, Response> read_body(const Request& req) {
  if (auto refused = body_refusal(req, false)) return std::move(*refused);
  auto parsed = sjson::from_text_traced<T>(req.body);
  if (parsed) return std::move(*parsed);
  const auto& failed = parsed.error();
  const std::string detail = (failed.path.empty() ? "" : failed.path + ": ") + failed.error.text();
  if (failed.syntax) return Response::text(400, "Failed to parse the request body as JSON: " + detail);
  return Response::text(422, "Failed to deserialize the JSON body into the target type: " + detail);
}

// The steps every hook shares: the body read as record T, then the
// caller; `work` answers for a known caller.
template <class T, class Work>
Response serve_hook(const Request& req, Work work) {
  auto body = read_body<T>(req);
  if (auto* refused = std::get_if<Response>(&body)) return std::move(*refused);
  const auto caller = caller_of(req);
  if (!caller) return Response::text(401, "unknown caller");
  return work(*caller, std::get<T>(body));
}

bool is_hook_path(std::string_view path) {
  return std::find(HOOK_PATHS.begin(), HOOK_PATHS.end(), path) != HOOK_PATHS.end();
}

}  // namespace

Response publish_native_planner_tasks(const Request& req) {
  return serve_hook<SetAgentTasksArgs>(req, [](const Caller& caller, const SetAgentTasksArgs& args) {
    if (!agent_tasks::enabled()) return Response::text(200, "task display disabled");
    if (!agent_tasks::view(caller.agent_id)) return Response::text(409, "no active tracked pane session");
    if (agent_tasks::replace_native_planner_tasks(caller.agent_id, mirror_items_to_tasks(args.tasks, "planner-task")))
      return Response::text(200, "ok");
    return Response::text(200, "provider events active; ignored");
  });
}

Response publish_pending_prompt(const Request& req) {
  return serve_hook<PendingPromptArgs>(req, [](const Caller& caller, const PendingPromptArgs& args) {
    if (!attention::record_prompt(caller.agent_id, args.prompt.value_or(""), args.sticky))
      return Response::text(200, "cleared");
    return Response::text(200, "ok");
  });
}

Response publish_turn_event(const Request& req) {
  return serve_hook<TurnEventArgs>(req, [](const Caller& caller, const TurnEventArgs& args) {
    // The handle is a copy taken out of the registry; the turn is applied
    // under the pane's own lock.
    const auto pane = agent_pty::PANE_REGISTRY.get(caller.agent_id);
    if (!pane || !pane->alive()) return Response::text(200, "no pane");
    if (args.turn == "started")
      pane->mark_turn_started();
    else if (args.turn == "finished")
      pane->mark_turn_finished();
    else if (args.turn == "tool_started")
      pane->note_tool_started();
    else if (args.turn == "tool_finished")
      pane->note_tool_finished();
    else
      return Response::text(400, "unknown turn event");
    return Response::text(200, "ok");
  });
}

void mount_hooks(router::Router& r) {
  r.add("POST", HOOK_PATHS[0], [](Request& q) { return publish_native_planner_tasks(q); });
  r.add("POST", HOOK_PATHS[1], [](Request& q) { return publish_pending_prompt(q); });
  r.add("POST", HOOK_PATHS[2], [](Request& q) { return publish_turn_event(q); });
  // A body over the limit is refused before routing; on these routes a
  // wrong type still comes first, and both in the hooks' words.
  r.on_oversized([](const Request& head) -> std::optional<Response> {
    if (head.method != "POST" || !is_hook_path(head.path)) return std::nullopt;
    return body_refusal(head, true);
  });
}

}  // namespace core::team
