// The team routes: the caller layer, the MCP endpoint in the stateless
// streamable HTTP form, the hook routes and the shim routes.
#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>

#include "core/http/json_reply.hpp"
#include "core/http/router.hpp"
#include "core/team/team.hpp"
#include "core/team/wx_routes.hpp"
#include "util/utf8.hpp"

namespace core::team {

using Json = nlohmann::ordered_json;
using router::Request;
using router::Response;

namespace mcp {

const std::vector<std::string>& protocol_versions() {
  static const std::vector<std::string> v{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2024-10-07"};
  return v;
}

namespace {

bool speaks(const std::string& version) {
  const auto& v = protocol_versions();
  return std::find(v.begin(), v.end(), version) != v.end();
}

Json rpc_error(const Json& id, int code, std::string message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

Response refusal(unsigned status, int code, std::string message) {
  return Response::json_text(status, rpc_error(nullptr, code, std::move(message)).dump());
}

// Whether the Accept header names a media type (parameters ignored).
bool accepts(const Request& req, std::string_view type) {
  const std::string* accept = req.header("accept");
  if (!accept) return false;
  std::string_view rest = *accept;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    item = item.substr(0, item.find(';'));
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (util::utf8::ascii_iequals(item, type)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

Json initialize_result(const Json& params) {
  std::string version = protocol_versions().front();
  if (params.is_object()) {
    auto asked = params.find("protocolVersion");
    if (asked != params.end() && asked->is_string() && speaks(asked->get<std::string>()))
      version = asked->get<std::string>();
  }
  return Json{{"protocolVersion", version},
              {"capabilities", Json{{"tools", Json::object()}}},
              {"serverInfo", Json{{"name", "wendrix"}, {"version", "0.2.0"}}},
              {"instructions", instructions(Gates::read())}};
}

Json tools_list(const WendrixMcp& server) {
  Json tools = Json::array();
  for (const ToolEntry* e : server.listed()) {
    tools.push_back(Json{{"name", std::string(e->name)},
                         {"description", std::string(e->description)},
                         {"inputSchema", e->input_schema()}});
  }
  return Json{{"tools", std::move(tools)}};
}

using Answered = std::function<void(Json)>;

// The answer to one JSON-RPC request, handed to `answered` (at once, or
// later for a tool that waits).
void answer(const store::Store& store, const Request& req, const Json& msg, const Answered& answered) {
  const Json& id = msg["id"];
  const std::string method = msg["method"].get<std::string>();
  const Json params = msg.contains("params") ? msg["params"] : Json(nullptr);
  auto ok = [&](Json result) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; };
  if (method == "initialize") return answered(ok(initialize_result(params)));
  if (method == "ping") return answered(ok(Json::object()));
  if (method == "tools/list") return answered(ok(tools_list(WendrixMcp(store))));
  if (method != "tools/call") return answered(rpc_error(id, -32601, "Method not found"));
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
    return answered(rpc_error(id, -32602, "invalid params: a tool call needs a tool name"));
  WendrixMcp server(store);
  const ToolEntry* tool = server.get_tool(params["name"].get<std::string>());
  if (!tool) return answered(rpc_error(id, -32602, "tool not found"));
  const Json args = params.contains("arguments") ? params["arguments"] : Json(nullptr);
  auto finish = [id, answered](tl::expected<Json, std::string> result) {
    if (!result) return answered(rpc_error(id, -32602, "failed to deserialize parameters: " + result.error()));
    answered(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(*result)}});
  };
  if (tool->run_async) return tool->run_async(server, req, args, finish);
  finish(tool->run(server, req, args));
}

enum class Kind { Request, Notification, Response, Invalid };

Kind kind_of(const Json& m) {
  if (!m.is_object()) return Kind::Invalid;
  auto v = m.find("jsonrpc");
  if (v == m.end() || *v != "2.0") return Kind::Invalid;
  auto method = m.find("method");
  auto id = m.find("id");
  const bool id_ok = id != m.end() && (id->is_string() || id->is_number_integer() || id->is_number_unsigned());
  if (method != m.end()) {
    if (!method->is_string()) return Kind::Invalid;
    if (id == m.end()) return Kind::Notification;
    return id_ok ? Kind::Request : Kind::Invalid;
  }
  if (id_ok && (m.contains("result") || m.contains("error"))) return Kind::Response;
  return Kind::Invalid;
}

std::string event(const Json& message) {
  return "event: message\ndata: " + message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

struct Walk {
  store::Store store;
  Request req;
  std::vector<Json> requests;
  std::shared_ptr<router::Stream> stream;
  std::size_t next = 0;
};

// Answers the batch from `walk->next` on in a loop, so that a batch of any
// length takes no more stack than one request. An answer that comes later
// (a tool that waits) resumes the loop from its own thread.
void run(const std::shared_ptr<Walk>& walk) {
  while (walk->next < walk->requests.size()) {
    // 0: the loop is inside answer(); 1: answered at once; 2: the loop left.
    auto state = std::make_shared<std::atomic<int>>(0);
    answer(walk->store, walk->req, walk->requests[walk->next], [walk, state](Json reply) {
      walk->stream->write(event(reply));
      ++walk->next;
      if (state->exchange(1) == 2) run(walk);
    });
    if (state->exchange(2) == 0) return;
  }
  walk->stream->end();
}

void endpoint(const store::Store& store, Request& req, const router::ReplyFn& reply,
              const router::OpenStreamFn& open) {
  // Every request needs a caller, the handshake and the tool list included.
  if (!caller_of(req))
    return reply(refusal(401, -32001, "unauthorized: this token does not resolve to an Wendrix agent"));
  if (req.method != "POST") {
    Response r = refusal(405, -32000, "Method not allowed: this server is stateless and takes POST only.");
    r.headers.emplace_back("allow", "POST");
    return reply(std::move(r));
  }
  if (!accepts(req, "application/json") || !accepts(req, "text/event-stream"))
    return reply(refusal(406, -32000, "Not Acceptable: Client must accept both application/json and text/event-stream"));
  if (const std::string* v = req.header("mcp-protocol-version"); v && !speaks(*v))
    return reply(refusal(400, -32000, "Bad Request: Unsupported protocol version: " + *v));

  auto parsed = json_reply::parse_outside(req.body);
  if (!parsed) return reply(refusal(400, -32700, "Parse error: " + parsed.error()));
  Json body = std::move(*parsed);
  std::vector<Json> messages;
  if (body.is_array()) {
    for (auto& m : body) messages.push_back(std::move(m));
  } else {
    messages.push_back(std::move(body));
  }
  if (messages.empty()) return reply(refusal(400, -32600, "Invalid Request: empty batch"));
  std::vector<const Json*> requests;
  for (const auto& m : messages) {
    const Kind k = kind_of(m);
    if (k == Kind::Invalid) return reply(refusal(400, -32600, "Invalid Request: not a JSON-RPC 2.0 message"));
    if (k == Kind::Request) requests.push_back(&m);
  }
  // Notifications and responses are taken and need no answer.
  if (requests.empty()) return reply(Response::empty(202));

  router::StreamHead head;
  head.status = 200;
  head.content_type = "text/event-stream";
  head.headers.emplace_back("Cache-Control", "no-cache");
  head.keepalive_every = std::chrono::milliseconds(KEEPALIVE_MS.load());
  head.keepalive = ": keep-alive\n\n";
  auto stream = open(std::move(head));
  if (!stream) return;
  // The requests are answered in order, each as its own event; a tool that
  // waits continues the walk when it ends. The walk keeps its own copy of
  // the request (with the caller) and of the messages.
  auto walk = std::make_shared<Walk>(Walk{store, req, {}, stream, 0});
  for (const Json* m : requests) walk->requests.push_back(*m);
  run(walk);
}

}  // namespace
}  // namespace mcp

namespace {

bool under_team(std::string_view path) { return path == "/team" || path.rfind("/team/", 0) == 0; }

}  // namespace

void mount(router::Router& r, const store::Store& store_in) {
  const store::Store store = store_in;
  // The caller layer: every request under "/team/" is counted and resolved
  // here, once; it never answers.
  r.use([store](Request& req) -> std::optional<Response> {
    if (under_team(req.path)) resolve_caller(store, req);
    return std::nullopt;
  });
  auto endpoint = [store](Request& q, router::ReplyFn reply, router::OpenStreamFn open) {
    mcp::endpoint(store, q, reply, open);
  };
  r.add_streamed("*", "/team/mcp", endpoint);
  r.add_streamed("*", "/team/mcp/{*rest}", endpoint);
  mount_hooks(r);
  wx_routes::mount(r, store);
}

}  // namespace core::team
