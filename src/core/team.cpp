#include "core/team.hpp"

#include <spdlog/spdlog.h>

#include "agent_pty.hpp"
#include "core/board.hpp"
#include "core/delivery.hpp"
#include "core/feed.hpp"
#include "core/router.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace core::team {

using Json = nlohmann::ordered_json;

namespace {

std::string text_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool visible_text(std::string_view v) {
  for (unsigned char c : v) {
    if (c < 0x20 && c != '\t') return false;
    if (c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> extract_token(const router::Request& req) {
  if (const std::string* auth = req.header("authorization"); auth && visible_text(*auth)) {
    if (auth->size() >= 7 && util::utf8::ascii_iequals(std::string_view(*auth).substr(0, 7), "bearer ")) {
      std::string token(util::utf8::trim(util::utf8::lossy(std::string_view(*auth).substr(7))));
      if (!token.empty()) return token;
    }
  }
  std::string_view q = req.query;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const std::string_view part = q.substr(0, amp);
    if (part.size() > 6 && part.substr(0, 6) == "agent=") return std::string(part.substr(6));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<Caller> resolve_caller(const store::Store& store, const router::Request& req) {
  auto token = extract_token(req);
  std::optional<std::string> agent_id;
  if (token) agent_id = store.agent_for_token(*token);
  if (!agent_id) {
    spdlog::debug("team/mcp: token did not resolve to an agent");
    return std::nullopt;
  }
  Caller c;
  c.agent_id = *agent_id;
  c.workspace_id = store.with_read([&](const store::RawState& s) {
    auto it = s.agents.find(*agent_id);
    return it != s.agents.end() && it->is_object() ? text_of(*it, "workspace_id") : std::string();
  });
  spdlog::debug("team/mcp: resolved caller");
  return c;
}

std::optional<CallerCtx> WendrixMcp::caller_ctx(const std::optional<Caller>& caller) const {
  if (!caller) return std::nullopt;
  return store_.with_read([&](const store::RawState& s) -> std::optional<CallerCtx> {
    auto it = s.agents.find(caller->agent_id);
    if (it == s.agents.end() || !it->is_object()) return std::nullopt;
    return CallerCtx{caller->agent_id, caller->workspace_id, text_of(*it, "name")};
  });
}

std::optional<std::string> WendrixMcp::caller_ws_path(const CallerCtx& ctx) const {
  return store_.with_read([&](const store::RawState& s) -> std::optional<std::string> {
    auto it = s.workspaces.find(ctx.workspace_id);
    if (it == s.workspaces.end() || !it->is_object()) return std::nullopt;
    auto p = it->find("path");
    if (p == it->end() || !p->is_string()) return std::nullopt;
    return p->get<std::string>();
  });
}

std::string WendrixMcp::send_message(const std::optional<Caller>& caller, const std::string& to,
                                     const std::string& text) const {
  auto ctx = caller_ctx(caller);
  if (!ctx) return "error: unknown caller";
  // The caller's teammates in roster order; the caller is never one of them.
  struct Mate {
    std::string id, name;
  };
  auto mates = store_.with_read([&](const store::RawState& s) {
    std::vector<Mate> out;
    for (auto it = s.agents.begin(); it != s.agents.end(); ++it) {
      if (!it->is_object() || it.key() == ctx->agent_id) continue;
      if (text_of(*it, "workspace_id") != ctx->workspace_id) continue;
      out.push_back({it.key(), text_of(*it, "name")});
    }
    return out;
  });
  const std::string want = util::utf8::ascii_lower(util::utf8::trim(util::utf8::lossy(to)));
  const Mate* mate = nullptr;
  for (const auto& m : mates) {
    if (util::utf8::ascii_lower(m.name) == want || m.id == want) {
      mate = &m;
      break;
    }
  }
  if (!mate && !want.empty()) {
    for (const auto& m : mates) {
      if (util::utf8::ascii_lower(m.name).find(want) != std::string::npos) {
        mate = &m;
        break;
      }
    }
  }
  if (!mate) return "error: no teammate named '" + to + "'. Use list_teammates to see who's here.";

  const std::string key = "chat:" + ctx->agent_id + ":" + mate->id + ":" + util::random::hex_token(4);
  auto outcome = delivery::deliver(store_, mate->id, "[from " + ctx->name + "] " + text, key, true);
  const bool typed = std::holds_alternative<delivery::Injected>(outcome);
  feed::record_feed_by(store_, "message", ctx->name, std::nullopt, mate->name, text, typed, ctx->workspace_id);
  if (typed) return "delivered to " + mate->name + ".";
  // A message the inbox refused is not queued anywhere: say so rather than
  // report it as waiting.
  if (auto* big = std::get_if<delivery::TooLarge>(&outcome))
    return "error: the message to " + mate->name + " is too large (" + std::to_string(big->size) + " bytes, at most " +
           std::to_string(big->limit) + ")";
  if (auto* full = std::get_if<delivery::InboxFull>(&outcome))
    return "error: " + mate->name + "'s inbox is full (" + std::to_string(full->unread) + " unread); try again later";
  if (std::holds_alternative<delivery::NoSuchAgent>(outcome))
    return "error: no teammate named '" + to + "'. Use list_teammates to see who's here.";
  return mate->name + " isn't live right now \u2014 the message is queued and will deliver when its pane is up.";
}

std::string WendrixMcp::append_board(const std::optional<Caller>& caller, const std::string& note) const {
  auto ctx = caller_ctx(caller);
  if (!ctx) return "error: unknown caller";
  struct Ws {
    std::string path, name;
    bool usable = false;
  };
  Ws ws = store_.with_read([&](const store::RawState& s) {
    Ws out;
    auto it = s.workspaces.find(ctx->workspace_id);
    if (it == s.workspaces.end() || !it->is_object() || it->empty()) return out;
    out.path = text_of(*it, "path");
    out.name = text_of(*it, "name");
    out.usable = !out.path.empty();
    return out;
  });
  if (ws.usable) board::board_append(ws.path, ws.name, ctx->name, note);
  feed::record_feed_by(store_, "board", ctx->name, ctx->agent_id, "board", note, true, ctx->workspace_id);
  return "noted on the board.";
}

std::optional<ask::AskRefusal> WendrixMcp::ask_and_park(const CallerCtx& ctx, const std::string& question,
                                                        const std::vector<std::string>& options,
                                                        std::optional<std::uint64_t> timeout_secs,
                                                        std::function<void(ask::AskOutcome)> done) const {
  if (auto pane = agent_pty::PANE_REGISTRY.get(ctx.agent_id);
      pane && std::holds_alternative<agent_pty::TerminalEndpoint>(pane->endpoint())) {
    return ask::AskRefusal{ask::AskRefusal::Kind::TerminalPane};
  }
  auto opened = ask::open(ctx.agent_id, ctx.name, ctx.workspace_id, question, options, timeout_secs);
  if (auto* refusal = std::get_if<ask::AskRefusal>(&opened)) return *refusal;
  auto& parked = std::get<ask::Parked>(opened);
  feed::record_feed_by(store_, "conductor", ctx.name, std::nullopt, "Conductor", "asked: " + parked.question, false,
                       ctx.workspace_id);
  parked.wait(std::move(done));
  return std::nullopt;
}

}  // namespace core::team
