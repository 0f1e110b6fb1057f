#include "core/team/wx_routes.hpp"

#include <nlohmann/json.hpp>

#include "core/team/board.hpp"
#include "core/conduct/tasks.hpp"
#include "core/team/preamble.hpp"
#include "core/state/store.hpp"
#include "core/team/wx_protocol.hpp"
#include "storage.hpp"
#include "util/json_member.hpp"
#include "util/utf8.hpp"

namespace core::wx_routes {

using Json = nlohmann::ordered_json;
using router::Request;
using router::Response;
namespace wx = core::wx_protocol;

namespace {

template <class T>
Response record(unsigned status, const T& body) {
  return Response::json_text(status, wx::to_json_text(body));
}

Response refusal(unsigned status, std::string text) {
  wx::ErrorBody e;
  e.error = util::utf8::lossy(text);
  return record(status, e);
}

Response unknown_caller() { return refusal(401, UNKNOWN_CALLER); }

template <class T>
tl::expected<T, Response> read_body(const Request& req) {
  auto r = wx::read_record<T>(req.body);
  if (!r) return tl::unexpected(refusal(409, "this request body is not the JSON this route takes: " + r.error()));
  return std::move(*r);
}

using util::json_member::text_of;

bool blank(const std::string& s) { return util::utf8::trim(util::utf8::lossy(s)).empty(); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one query component: '+' is a space, %XX a byte.
std::optional<std::string> form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  if (!util::utf8::valid(out)) return std::nullopt;
  return out;
}

wx::AskBody ask_body(const ask::AskOutcome& o) {
  wx::AskBody b;
  b.tag = ask::outcome_kind(o);
  b.text = ask::outcome_detail(o);
  return b;
}

// ------------------------------------------------------------------ routes

Response whoami_route(const store::Store& store, const Request& req) {
  auto caller = team::caller_of(req);
  if (!caller) return unknown_caller();
  wx::WhoamiBody b = store.with_read([&](const store::RawState& s) {
    wx::WhoamiBody out;
    auto a = s.agents.find(caller->agent_id);
    if (a != s.agents.end()) {
      out.name = text_of(*a, "name");
      out.role = text_of(*a, "role");
    }
    auto w = s.workspaces.find(caller->workspace_id);
    if (w != s.workspaces.end()) out.workspace_name = text_of(*w, "name");
    return out;
  });
  b.agent_id = caller->agent_id;
  b.workspace_id = caller->workspace_id;
  return record(200, b);
}

Response board_route(const store::Store& store, const Request& req) {
  team::WendrixMcp mcp(store);
  auto ctx = mcp.caller_ctx(team::caller_of(req));
  if (!ctx) return unknown_caller();
  std::string text;
  // An empty path names no folder (it would resolve against our own).
  if (auto path = mcp.caller_ws_path(*ctx); path && !path->empty()) text = board::read_board(*path);
  wx::BoardBody b;
  b.board = wx::bounded_board_tail(util::utf8::lossy(text));
  return record(200, b);
}

Response board_note_route(const store::Store& store, const Request& req) {
  auto caller = team::caller_of(req);
  if (!caller) return unknown_caller();
  auto body = read_body<wx::NoteRequest>(req);
  if (!body) return body.error();
  if (blank(body->note)) return refusal(409, "note text required");
  return tool_result_response(team::WendrixMcp(store).append_board(caller, body->note));
}

Response tasks_route(const store::Store& store, const Request& req) {
  auto query = read_tasks_query(req.query);
  if (!query) return Response::text(400, "Failed to deserialize query string: " + query.error());
  auto caller = team::caller_of(req);
  if (!caller) return unknown_caller();
  Json list = conduct::tasks::list_tasks(store, caller->agent_id, query->goal_id);
  return Response::json_text(200, list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Response message_route(const store::Store& store, const Request& req) {
  auto caller = team::caller_of(req);
  if (!caller) return unknown_caller();
  auto body = read_body<wx::MessageRequest>(req);
  if (!body) return body.error();
  if (blank(body->to)) return refusal(409, "recipient required");
  if (blank(body->text)) return refusal(409, "message text required");
  return tool_result_response(team::WendrixMcp(store).send_message(caller, body->to, body->text));
}

void ask_route(const store::Store& store, Request& req, router::ReplyFn reply) {
  team::WendrixMcp mcp(store);
  auto ctx = mcp.caller_ctx(team::caller_of(req));
  if (!ctx) return reply(unknown_caller());
  auto body = read_body<wx::AskRequest>(req);
  if (!body) return reply(body.error());
  auto refused = mcp.ask_and_park(*ctx, body->question, body->options, body->timeout_secs, req.peer,
                                  [reply](ask::AskOutcome o) { reply(record(200, ask_body(o))); });
  if (refused) {
    const std::string text = refused->tool_result();
    constexpr std::string_view prefix = "error: ";
    reply(refusal(409, text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::string("ask refused")));
  }
}

Response usage_route(const store::Store& store, const Request& req) {
  auto caller = team::caller_of(req);
  if (!caller) return unknown_caller();
  const auto account = caller_account(store, *caller);
  auto& cache = usage::GLOBAL_CACHE();
  const std::int64_t now = usage::now_millis();
  return record(200, usage::cached_usage_body(cache, account, ::storage::pref_path(), now));
}

Response usage_statusline_route(const store::Store& store, const Request& req) {
  auto caller = team::caller_of(req);
  if (!caller) return unknown_caller();
  auto body = read_body<wx::StatusLineRequest>(req);
  if (!body) return body.error();
  const auto account = caller_account(store, *caller);
  if (account.engine != "claude-code")
    return refusal(409, "this is a Claude Code status-line payload and your pane draws on " + account.label);
  auto outcome = usage::ingest_claude_statusline("claude-code", body->windows);
  if (!outcome) return refusal(409, outcome.error());
  return record(200, usage::statusline_ack_body(*outcome, ::storage::pref_path(), "claude-code"));
}

}  // namespace

tl::expected<TasksQuery, std::string> read_tasks_query(std::string_view query) {
  TasksQuery q;
  bool seen = false;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    auto key = form_decode(part.substr(0, eq));
    auto value = form_decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!key || !value) return tl::unexpected(std::string("invalid percent-encoding"));
    if (*key != "goal_id") continue;
    if (seen) return tl::unexpected(std::string("duplicate field `goal_id`"));
    seen = true;
    q.goal_id = std::move(*value);
  }
  return q;
}

usage::UsageAccount caller_account(const store::Store& store, const team::Caller& caller) {
  auto [engine, model] = store.with_read([&](const store::RawState& s) {
    const Json empty = Json::object();
    auto a = s.agents.find(caller.agent_id);
    auto w = s.workspaces.find(caller.workspace_id);
    const Json& agent = a != s.agents.end() && a->is_object() ? *a : empty;
    const Json& ws = w != s.workspaces.end() && w->is_object() ? *w : empty;
    return std::pair{preamble::agent_engine(agent, ws), text_of(agent, "model")};
  });
  return usage::account_of(engine, usage::draws_on_alibaba_plan(engine, model));
}

Response tool_result_response(const std::string& text) {
  constexpr std::string_view prefix = "error: ";
  if (text.rfind(prefix, 0) == 0) return refusal(409, text.substr(prefix.size()));
  wx::ResultBody b;
  b.result = util::utf8::lossy(text);
  return record(200, b);
}

void mount(router::Router& r, const store::Store& store_in) {
  const store::Store store = store_in;
  using router::RunsOn;
  // An unresolved caller is refused before any route reads its request, in
  // the shim's own error form.
  r.guard("/team/wx", [store](const Request& req) -> std::optional<Response> {
    if (!team::caller_of(req)) return unknown_caller();
    return std::nullopt;
  });
  r.add("GET", "/team/wx/whoami", [store](Request& q) { return whoami_route(store, q); });
  r.add("GET", "/team/wx/board", [store](Request& q) { return board_route(store, q); }, RunsOn::pool);
  r.add("POST", "/team/wx/board/note", [store](Request& q) { return board_note_route(store, q); }, RunsOn::pool);
  r.add("GET", "/team/wx/tasks", [store](Request& q) { return tasks_route(store, q); });
  r.add("POST", "/team/wx/message", [store](Request& q) { return message_route(store, q); }, RunsOn::pool);
  r.add_async("POST", "/team/wx/ask", [store](Request& q, router::ReplyFn reply) { ask_route(store, q, reply); });
  r.add("GET", "/team/wx/usage", [store](Request& q) { return usage_route(store, q); }, RunsOn::pool);
  r.add("POST", "/team/wx/usage/statusline", [store](Request& q) { return usage_statusline_route(store, q); },
        RunsOn::pool);
}

}  // namespace core::wx_routes
