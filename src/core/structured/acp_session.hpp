#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_tasks.hpp"
#include "structured/events.hpp"
#include "structured/prompt.hpp"

// What an ACP session streams, turned into pane events, and the helpers the
// session loop uses around it: prompt content, configuration options,
// Claude Code's session metadata, resumable sessions and open permission
// requests. Adapter JSON is read leniently: a missing or mistyped member
// takes its default.
namespace structured::acp {

using Json = nlohmann::ordered_json;

// ---- session updates ---------------------------------------------------------

// Sends at most one event for a "session/update" notification's "update";
// unknown kinds send nothing.
void project_update(const Json& update, const EventSender& events);

// The "session/prompt" content: a text block when the text is not blank,
// then one resource link per attachment.
std::vector<Json> prompt_content_blocks(const ExternalPrompt& prompt);

// "availableCommands" as slash commands, order kept.
std::vector<SlashCommand> parse_available_commands(const Json& commands);

// One ACP plan entry as a task ("acp-task-{position + 1}" without an id);
// none for an entry without text.
std::optional<agent_tasks::AgentTaskItem> plan_entry_task(std::size_t position, const Json& entry);

// ---- configuration options ---------------------------------------------------

std::optional<SessionOption> project_config_option(const Json& option);
std::vector<SessionOption> project_session_options(const Json& options);
// The value the agent's settings ask for in an option category.
std::optional<std::string> desired_config_value(const StructuredLaunch& launch, std::string_view category);
// The adapter's own spelling of the desired value, searched through nested
// groups; "manual" falls back to "default".
std::optional<std::string> matching_option_value(const Json& option, std::string_view desired);
namespace matching_option_value_detail {
std::optional<std::string> walk(const Json& value, std::string_view desired);
}
// Keeps a live model or effort choice for the worker's later sessions.
void remember_session_choice(StructuredLaunch& launch, const std::vector<SessionOption>& options,
                             std::string_view option_id);
// "{name} is now {label} for this session."
std::optional<std::string> config_change_notice(const std::vector<SessionOption>& options, std::string_view option_id);

// ---- metadata, resumable sessions, permission waiters -------------------------

// Claude Code's "_meta" for "session/new" and "session/load"; none for any
// other engine.
std::optional<Json> session_meta(const StructuredLaunch& launch, const std::optional<std::string>& resume_session_id);

// A "session/list" answer's sessions, newest first, undated last.
std::vector<ResumableSession> project_resumable(const Json& sessions);
// An RFC 3339 time (with a "Z" or numeric offset); none when unreadable.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// Answers one permission request: an option id, or none for "cancelled".
// Called at most once.
using PermissionAnswer = std::function<void(std::optional<std::string>)>;

// The open permission requests of one session.
struct PermissionWaiters {
  std::mutex mu;
  std::map<std::uint64_t, PermissionAnswer> waiters;
  std::atomic<std::uint64_t> next_request{0};

  // A new request number with its answer registered.
  std::uint64_t add(PermissionAnswer answer);
  // Takes the request's answer out, if it is still waiting.
  std::optional<PermissionAnswer> take(std::uint64_t request_id);
};

// Answers every waiting request with none, once, and leaves none waiting.
void cancel_waiters(PermissionWaiters& waiters);

}  // namespace structured::acp

// The native drivers' task list mappers.
namespace structured::native {

// A Codex to-do item ("codex-task-{position + 1}" without an id).
std::optional<agent_tasks::AgentTaskItem> project_codex(std::size_t position, const nlohmann::ordered_json& item);
// One element of a whole task list ("{prefix}-task-{position + 1}" without
// an id).
std::optional<agent_tasks::AgentTaskItem> whole_list_tasks(std::string_view provider_prefix, std::size_t position,
                                                          const nlohmann::ordered_json& item);

}  // namespace structured::native
