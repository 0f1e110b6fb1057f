#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "agent_tasks.hpp"
#include "core/team/ask.hpp"
#include "core/state/store.hpp"

namespace core::router {
struct Request;
class PeerWatch;
struct Response;
class Router;
}  // namespace core::router

// The team server: every request under "/team/" is resolved to the calling
// agent by its token, the MCP endpoint serves the tool catalogue, and the
// shim routes reach the same tools.
namespace core::team {

// The agent a request's token resolved to; attached to the request.
struct Caller {
  std::string agent_id;
  std::string workspace_id;
};

// The caller as a tool sees it, re-read from the store.
struct CallerCtx {
  std::string agent_id;
  std::string workspace_id;
  std::string name;
};

// Requests that entered the team routes since start, resolved or not.
inline std::atomic<std::uint64_t> TEAM_MCP_REQUESTS{0};

// The agent token of a request: the "Authorization" header with the
// "Bearer" scheme (any case, trimmed); nothing else carries it.
std::optional<std::string> extract_token(const router::Request& req);

// The caller layer in front of every "/team/" route: counts the request,
// resolves its token and attaches the `Caller`. Never answers by itself;
// each route refuses a request without a caller.
void resolve_caller(const store::Store& store, router::Request& req);

// The caller the layer attached, if any.
std::optional<Caller> caller_of(const router::Request& req);

// Adds the team routes to the REST router: the MCP endpoint, the three hook
// routes and the shim routes, behind the caller layer.
void mount(router::Router& router, const store::Store& store);

// The hook routes. They read their JSON body themselves and answer in plain
// text; body errors (415, 413, 400, 422) come before the caller check (401).
inline const std::vector<std::string> HOOK_PATHS = {"/team/agent-tasks", "/team/agent-prompt", "/team/agent-turn"};
// Adds the three hook routes (a part of `mount`).
void mount_hooks(router::Router& router);
// A native planner's task list for the caller's Tasks display.
router::Response publish_native_planner_tasks(const router::Request& req);
// A prompt of the caller's engine that waits for the user.
router::Response publish_pending_prompt(const router::Request& req);
// Turn and tool starts and finishes of the caller's live pane.
router::Response publish_turn_event(const router::Request& req);

struct AgentTaskMirrorItem;

// Mirrored items as display rows, same length and order: a missing or blank
// id becomes "{prefix}-{position}", the status is read from its word.
std::vector<agent_tasks::AgentTaskItem> mirror_items_to_tasks(const std::vector<AgentTaskMirrorItem>& items,
                                                              std::string_view prefix);

// One row of a calling agent's roster.
struct Teammate {
  std::string id;
  std::string name;
  std::string model;
  std::string role;
  std::string specialty;
  std::string tier;
  std::string status;
  std::string activity;
  std::string task;
  std::optional<double> last_contact_at;
  std::optional<double> last_output_at;
};

// The rows as the roster tools write them (keys in field order).
nlohmann::ordered_json teammates_json(const std::vector<Teammate>& rows);

// The other agents of the caller's workspace, in stored order, with their
// live pane facts and last sign of life.
std::vector<Teammate> mates(const store::Store& store, const CallerCtx& ctx);

// The latest sign of life of a teammate (Unix seconds): board notes in the
// feed, its heartbeat, its messages in a Lead's inbox and its task times.
std::optional<double> last_contact_at(const store::Store& store, const std::string& id, const std::string& name,
                                      const std::string& workspace_id);

// (id, name) of an agent record; none when there is no such object.
std::optional<std::pair<std::string, std::string>> caller_ident(const store::Store& store,
                                                                const std::string& agent_id);

// Teammate lookup: exact name (any case) or id first, then the first name
// containing the query; full Unicode lower-casing.
const Teammate* resolve_mate(const std::vector<Teammate>& mates, std::string_view query);

// 8 lower-case hex digits of a random UUID.
std::string gen_hex8();

// A blank optional text is absent; a present one is trimmed.
std::optional<std::string> empty_opt(const std::optional<std::string>& value);

// True when the workspace's "ue5" is truthy.
bool is_unreal_workspace(const store::Store& store, const std::string& workspace_id);

// True when the agent's workspace uses the Unreal editor's own MCP server
// ("mcp"."flavor" is "native").
bool uses_native_editor(const store::Store& store, const std::string& agent_id);

class WendrixMcp;

// One tool of the catalogue.
struct ToolEntry {
  std::string_view name;
  std::string_view description;
  // The input schema, generated once from the argument record.
  const nlohmann::ordered_json& (*input_schema)();
  // Whether the tool finds its caller itself; for the others the server
  // refuses a request without a caller.
  bool reads_caller = false;
  // Reads the arguments and runs the tool: the MCP result, or the reader's
  // error text when the arguments do not fit the record.
  std::function<tl::expected<nlohmann::ordered_json, std::string>(const WendrixMcp&, const router::Request&,
                                                                 const nlohmann::ordered_json&)>
      run;
  // Set instead of `run` for a tool that waits (a question to the user): it
  // hands its outcome to `done` later, from any thread, and holds no thread
  // meanwhile.
  using Done = std::function<void(tl::expected<nlohmann::ordered_json, std::string>)>;
  std::function<void(const WendrixMcp&, const router::Request&, const nlohmann::ordered_json&, Done)> run_async;
};

inline constexpr std::size_t CATALOGUE_SIZE = 77;

// The feature gates as read for one request.
struct Gates {
  bool tasks_display = false;
  bool declared_media = false;
  bool android = false;
  bool fal = false;
  bool topaz = false;
  bool topaz_web = false;
  bool comfy = false;
  bool adobe = false;
  bool hi3d = false;
  bool hi3d_web = false;
  bool huggingface = false;
  bool cargo = false;

  // Reads every gate input now; a key-store lookup only for a switch that
  // is on, nothing that waits on the network or a child process.
  static Gates read();
};

// The instructions of the answer to initialize for these gates.
std::string instructions(const Gates& gates);

// The program's own MCP server value, built per request.
class WendrixMcp {
 public:
  // Reads the gates and removes the tools of every closed one.
  explicit WendrixMcp(store::Store store);
  WendrixMcp(store::Store store, const Gates& gates);

  // The full catalogue in registration order.
  static const std::vector<ToolEntry>& tool_router();

  // The entry of a tool that is offered now; none when unknown or removed.
  const ToolEntry* get_tool(std::string_view name) const;
  // The offered tools, sorted by name.
  std::vector<const ToolEntry*> listed() const;
  const Gates& gates() const { return gates_; }
  const store::Store& store() const { return store_; }

  // None without an attached caller or when its agent record is gone.
  std::optional<CallerCtx> caller_ctx(const router::Request& req) const;
  std::optional<CallerCtx> caller_ctx(const std::optional<Caller>& caller) const;
  // The "path" of the caller's workspace record.
  std::optional<std::string> caller_ws_path(const CallerCtx& ctx) const;
  // The caller of an Unreal editor tool, or the JSON refusal object.
  std::variant<CallerCtx, nlohmann::ordered_json> unreal_caller(const router::Request& req) const;

  // The roster tools.
  std::string whoami(const router::Request& req) const;
  nlohmann::ordered_json list_teammates(const router::Request& req) const;
  std::string heartbeat(const router::Request& req, const std::optional<std::string>& phase) const;

  // The messaging and board tools.
  std::string send_message(const std::optional<Caller>& caller, const std::string& to, const std::string& text) const;
  std::string broadcast(const router::Request& req, const std::string& text) const;
  std::string message_conductor(const router::Request& req, const std::string& text) const;
  std::string check_messages(const router::Request& req, std::optional<std::uint64_t> limit, bool peek,
                             const std::optional<std::string>& ack) const;
  std::string read_board(const router::Request& req) const;
  // The ask_user tool: `done` gets the answer text once the question ends.
  void ask_user(const router::Request& req, const std::string& question, const std::vector<std::string>& options,
                std::optional<std::uint64_t> timeout_secs, std::function<void(std::string)> done) const;
  // The Lead's message into a teammate's live turn, else the prompt queue.
  std::string urgent_message(const router::Request& req, const std::string& to, const std::string& text) const;
  // The Lead's restart of workspace agents: only queues pane requests.
  std::string restart_agents(const router::Request& req, const nlohmann::ordered_json& agents,
                             const std::optional<std::string>& mode) const;
  // The append_board tool: a name-stamped note on the team board.
  std::string append_board(const std::optional<Caller>& caller, const std::string& note) const;

  // The caller's private plan mirrored into its card's Tasks display.
  std::string set_agent_tasks(const router::Request& req, const std::vector<AgentTaskMirrorItem>& tasks) const;
  // The image and video files the caller declares as its own.
  std::string set_agent_media(const router::Request& req, const std::vector<std::string>& files) const;

  // Opens a question for the user and hands its outcome to 'done' once it
  // ends; a refusal is returned at once (and 'done' is not called). When
  // 'peer' says the asking client went away, the call is abandoned: 'done'
  // is not called and the question stays, detached.
  std::optional<ask::AskRefusal> ask_and_park(const CallerCtx& ctx, const std::string& question,
                                              const std::vector<std::string>& options,
                                              std::optional<std::uint64_t> timeout_secs,
                                              const std::shared_ptr<router::PeerWatch>& peer,
                                              std::function<void(ask::AskOutcome)> done) const;

 private:
  store::Store store_;
  Gates gates_;
  std::bitset<CATALOGUE_SIZE> removed_;
};

// An MCP tool result holding one text.
nlohmann::ordered_json text_result(std::string text);
// An MCP tool result holding a list twice: as compact JSON text and as
// "structuredContent" {"result": list}.
nlohmann::ordered_json list_result(nlohmann::ordered_json list);

// The MCP endpoint's transport (stateless streamable HTTP).
namespace mcp {

// Protocol revisions we speak, newest first.
const std::vector<std::string>& protocol_versions();

// Keep-alive interval of a streamed answer (15 s; tests shorten it).
inline std::atomic<std::int64_t> KEEPALIVE_MS{15000};

}  // namespace mcp

}  // namespace core::team
