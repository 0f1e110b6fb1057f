#include "core/team/team.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "attention.hpp"

#include "panes/agent_pty.hpp"
#include "core/team/board.hpp"
#include "core/conduct/queue.hpp"
#include "core/team/inbox.hpp"
#include "core/team/feed.hpp"
#include "core/state/mutators.hpp"
#include "core/team/preamble.hpp"
#include "core/http/router.hpp"
#include "util/json_member.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace core::team {

using Json = nlohmann::ordered_json;

namespace {

using util::json_member::text_of;

bool visible_text(std::string_view v) {
  for (unsigned char c : v) {
    if (c < 0x20 && c != '\t') return false;
    if (c >= 0x7f) return false;
  }
  return true;
}

// A number of seconds, integer or float; none for any other value.
std::optional<double> seconds(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

// "is_lead" true or an integer other than 0.
bool is_lead(const Json& agent) {
  auto it = agent.find("is_lead");
  if (it == agent.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() != 0;
  return false;
}

std::string lower(std::string_view s) { return util::utf8::lowercase(util::utf8::lossy(s)); }

}  // namespace

// ------------------------------------------------------------ caller layer

std::optional<std::string> extract_token(const router::Request& req) {
  if (const std::string* auth = req.header("authorization"); auth && visible_text(*auth)) {
    std::string_view v = util::utf8::trim(*auth);
    if (v.size() >= 7 && util::utf8::ascii_iequals(v.substr(0, 7), "bearer ")) {
      std::string token(util::utf8::trim(v.substr(7)));
      if (!token.empty()) return token;
    }
  }
  // Only the header: a token in the query string would end up in request
  // lines, logs and process listings, and every launch spec sends a header.
  return std::nullopt;
}

void resolve_caller(const store::Store& store, router::Request& req) {
  TEAM_MCP_REQUESTS.fetch_add(1);
  auto token = extract_token(req);
  if (!token) return;
  auto agent_id = store.agent_for_token(*token);
  if (!agent_id) {
    spdlog::debug("team/mcp: token did not resolve to an agent");
    return;
  }
  Caller c;
  c.agent_id = *agent_id;
  c.workspace_id = store.with_read([&](const store::RawState& s) {
    auto it = s.agents.find(*agent_id);
    return it != s.agents.end() && it->is_object() ? text_of(*it, "workspace_id") : std::string();
  });
  spdlog::debug("team/mcp: resolved caller agent_id={} workspace_id={}", c.agent_id, c.workspace_id);
  req.attach(std::move(c));
}

std::optional<Caller> caller_of(const router::Request& req) {
  if (const Caller* c = req.extension<Caller>()) return *c;
  return std::nullopt;
}

// ------------------------------------------------------------ helpers

const Teammate* resolve_mate(const std::vector<Teammate>& mates, std::string_view query) {
  const std::string want = lower(util::utf8::trim(util::utf8::lossy(query)));
  for (const auto& m : mates) {
    if (lower(m.name) == want || m.id == want) return &m;
  }
  if (want.empty()) return nullptr;
  for (const auto& m : mates) {
    if (lower(m.name).find(want) != std::string::npos) return &m;
  }
  return nullptr;
}

std::string gen_hex8() {
  std::string hex;
  for (char c : util::random::uuid_v4())
    if (c != '-') hex.push_back(c);
  return lower(hex).substr(0, 8);
}

std::optional<std::string> empty_opt(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string lossy = util::utf8::lossy(*value);
  std::string trimmed(util::utf8::trim(lossy));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool is_unreal_workspace(const store::Store& store, const std::string& workspace_id) {
  return store.with_read([&](const store::RawState& s) {
    auto it = s.workspaces.find(workspace_id);
    if (it == s.workspaces.end() || !it->is_object()) return false;
    auto ue = it->find("ue5");
    return ue != it->end() && truthy(*ue);
  });
}

bool uses_native_editor(const store::Store& store, const std::string& agent_id) {
  return store.with_read([&](const store::RawState& s) {
    auto a = s.agents.find(agent_id);
    if (a == s.agents.end() || !a->is_object()) return false;
    auto wid = a->find("workspace_id");
    if (wid == a->end() || !wid->is_string()) return false;
    auto w = s.workspaces.find(wid->get<std::string>());
    if (w == s.workspaces.end() || !w->is_object()) return false;
    auto mcp = w->find("mcp");
    if (mcp == w->end() || !mcp->is_object()) return false;
    auto flavor = mcp->find("flavor");
    return flavor != mcp->end() && flavor->is_string() && flavor->get<std::string>() == "native";
  });
}

// ------------------------------------------------------------ roster

Json teammates_json(const std::vector<Teammate>& rows) {
  Json out = Json::array();
  auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  for (const auto& t : rows) {
    out.push_back(Json{{"id", t.id},
                       {"name", t.name},
                       {"model", t.model},
                       {"role", t.role},
                       {"specialty", t.specialty},
                       {"tier", t.tier},
                       {"status", t.status},
                       {"activity", t.activity},
                       {"task", t.task},
                       {"last_contact_at", opt(t.last_contact_at)},
                       {"last_output_at", opt(t.last_output_at)}});
  }
  return out;
}

std::vector<Teammate> mates(const store::Store& store, const CallerCtx& ctx) {
  std::vector<Teammate> rows = store.with_read([&](const store::RawState& s) {
    std::vector<Teammate> out;
    for (auto it = s.agents.begin(); it != s.agents.end(); ++it) {
      if (!it->is_object()) continue;
      if (text_of(*it, "workspace_id") != ctx.workspace_id) continue;
      auto idv = it->find("id");
      Teammate t;
      t.id = idv != it->end() && idv->is_string() ? idv->get<std::string>() : it.key();
      if (t.id == ctx.agent_id) continue;
      t.name = text_of(*it, "name");
      t.model = text_of(*it, "model");
      t.role = text_of(*it, "role");
      t.specialty = text_of(*it, "specialty");
      auto tier = it->find("tier");
      t.tier = tier != it->end() && tier->is_string() ? tier->get<std::string>() : "standard";
      t.status = text_of(*it, "status");
      t.activity = "offline";
      t.task = text_of(*it, "task");
      out.push_back(std::move(t));
    }
    return out;
  });
  for (auto& t : rows) {
    auto handle = agent_pty::PANE_REGISTRY.get(t.id);
    bool live = false;
    if (handle) {
      live = handle->alive();
      if (auto at = handle->last_output_at()) {
        const auto since = at->time_since_epoch();
        t.last_output_at = since.count() < 0 ? 0.0 : std::chrono::duration<double>(since).count();
      }
      if (live) t.activity = agent_pty::activity_name(handle->activity());
    }
    if (t.status.empty()) t.status = live ? "running" : "idle";
    t.last_contact_at = last_contact_at(store, t.id, t.name, ctx.workspace_id);
  }
  return rows;
}

std::optional<double> last_contact_at(const store::Store& store, const std::string& id, const std::string& name,
                                      const std::string& workspace_id) {
  std::optional<double> best;
  auto consider = [&](std::optional<double> v) {
    if (v && (!best || *v > *best)) best = v;
  };
  for (const Json& e : store.feed_for_workspace(workspace_id)) {
    if (!e.is_object()) continue;
    auto kind = e.find("kind");
    if (kind == e.end() || !kind->is_string() || kind->get<std::string>() != "board") continue;
    auto from_id = e.find("from_id");
    const bool by = from_id != e.end() && from_id->is_string() ? from_id->get<std::string>() == id
                                                                : text_of(e, "from") == name;
    if (by) consider(seconds(e, "ts"));
  }
  store.with_read([&](const store::RawState& s) {
    auto me = s.agents.find(id);
    if (me != s.agents.end()) consider(seconds(*me, "heartbeat_at"));
    for (const auto& a : s.agents) {
      if (!a.is_object() || text_of(a, "workspace_id") != workspace_id || !is_lead(a)) continue;
      auto inbox = a.find("_inbox");
      if (inbox == a.end() || !inbox->is_array()) continue;
      for (const auto& m : *inbox)
        if (m.is_object() && text_of(m, "from") == id) consider(seconds(m, "ts"));
    }
    for (const auto& g : s.goals) {
      if (!g.is_object() || text_of(g, "workspace_id") != workspace_id) continue;
      auto tasks = g.find("tasks");
      if (tasks == g.end() || !tasks->is_array()) continue;
      for (const auto& t : *tasks) {
        if (!t.is_object() || text_of(t, "assignee_id") != id) continue;
        for (const char* k : {"created_at", "claimed_at", "dispatched_at", "completed_at", "failed_at"})
          consider(seconds(t, k));
      }
    }
  });
  return best;
}

std::optional<std::pair<std::string, std::string>> caller_ident(const store::Store& store,
                                                                const std::string& agent_id) {
  return store.with_read([&](const store::RawState& s) -> std::optional<std::pair<std::string, std::string>> {
    auto it = s.agents.find(agent_id);
    if (it == s.agents.end() || !it->is_object()) return std::nullopt;
    auto idv = it->find("id");
    std::string id = idv != it->end() && idv->is_string() ? idv->get<std::string>() : agent_id;
    return std::pair{std::move(id), text_of(*it, "name")};
  });
}

// ------------------------------------------------------------ results

Json text_result(std::string text) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", false}};
}

Json list_result(Json list) {
  Json r = text_result(list.dump(-1, ' ', false, Json::error_handler_t::replace));
  r["structuredContent"] = Json{{"result", std::move(list)}};
  return r;
}

// ------------------------------------------------------------ server value

WendrixMcp::WendrixMcp(store::Store store) : WendrixMcp(std::move(store), Gates::read()) {}

WendrixMcp::WendrixMcp(store::Store store, const Gates& gates) : store_(std::move(store)), gates_(gates) {
  const auto& all = tool_router();
  auto remove = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names)
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].name == n) removed_.set(i);
  };
  if (!gates_.tasks_display) remove({"set_agent_tasks"});
  if (!gates_.declared_media) remove({"set_agent_media"});
  if (!gates_.android) remove({"android_devices", "android_boot", "android_input", "android_screencap"});
  if (!gates_.fal) remove({"fal_list_models", "fal_generate", "fal_job_status"});
  if (!gates_.topaz)
    remove({"topaz_list_models", "topaz_model_info", "topaz_credits", "topaz_estimate", "topaz_enhance",
            "topaz_video_enhance", "topaz_job_status"});
  if (!gates_.comfy)
    remove({"comfy_status", "comfy_list_workflows", "comfy_run", "comfy_job_status", "comfy_list_models",
            "comfy_free_vram"});
  if (!gates_.adobe)
    remove({"adobe_apps", "adobe_photoshop_script", "adobe_photoshop_open", "adobe_photoshop_export",
            "adobe_generative_fill", "adobe_illustrator_script", "adobe_after_effects_render", "adobe_job_status"});
  if (!gates_.hi3d)
    remove({"hi3d_list_models", "hi3d_model_info", "hi3d_credits", "hi3d_generate", "hi3d_relief", "hi3d_split",
            "hi3d_multicolor", "hi3d_job_status"});
  if (!gates_.huggingface)
    remove({"hf_whoami", "hf_search_models", "hf_model_info", "hf_search_datasets", "hf_search_spaces"});
  if (!gates_.cargo)
    remove({"cargo_status", "cargo_connect", "cargo_list_kits", "cargo_search_assets", "cargo_asset_info",
            "cargo_list_collections", "cargo_collection_assets", "cargo_download_asset", "cargo_download_status",
            "cargo_list_downloads"});
}

const ToolEntry* WendrixMcp::get_tool(std::string_view name) const {
  const auto& all = tool_router();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].name == name) return removed_.test(i) ? nullptr : &all[i];
  return nullptr;
}

std::vector<const ToolEntry*> WendrixMcp::listed() const {
  const auto& all = tool_router();
  std::vector<const ToolEntry*> out;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!removed_.test(i)) out.push_back(&all[i]);
  std::sort(out.begin(), out.end(), [](const ToolEntry* a, const ToolEntry* b) { return a->name < b->name; });
  return out;
}

std::optional<CallerCtx> WendrixMcp::caller_ctx(const router::Request& req) const {
  return caller_ctx(caller_of(req));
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
    if (it == s.workspaces.end() || !it->is_object() || it->empty()) return std::nullopt;
    auto p = it->find("path");
    if (p == it->end() || !p->is_string()) return std::nullopt;
    return p->get<std::string>();
  });
}

std::variant<CallerCtx, Json> WendrixMcp::unreal_caller(const router::Request& req) const {
  auto ctx = caller_ctx(req);
  if (!ctx) return Json{{"ok", false}, {"error", "unknown caller"}};
  if (!is_unreal_workspace(store_, ctx->workspace_id))
    return Json{{"ok", false}, {"error", "this is not an Unreal workspace"}};
  return *ctx;
}

std::string WendrixMcp::whoami(const router::Request& req) const {
  auto caller = caller_of(req);
  if (!caller) return "unknown caller";
  auto ident = caller_ident(store_, caller->agent_id);
  if (!ident) return "unknown caller";
  return ident->second + " (" + ident->first + ")";
}

Json WendrixMcp::list_teammates(const router::Request& req) const {
  auto ctx = caller_ctx(req);
  return list_result(ctx ? teammates_json(mates(store_, *ctx)) : Json::array());
}

std::string WendrixMcp::heartbeat(const router::Request& req, const std::optional<std::string>& phase) const {
  auto caller = caller_of(req);
  if (!caller) return "error: unknown caller";
  const std::string given = phase.value_or("");
  if (!mutators::record_heartbeat(store_, caller->agent_id, given)) return "error: unknown caller";
  auto flat = attention::flatten_untrusted(given, 48);
  if (!flat) return "noted.";
  return "noted: " + *flat;
}

std::string WendrixMcp::send_message(const std::optional<Caller>& caller, const std::string& to,
                                     const std::string& text) const {
  auto ctx = caller_ctx(caller);
  if (!ctx) return "error: unknown caller";
  const auto roster = mates(store_, *ctx);
  const Teammate* mate = resolve_mate(roster, to);
  if (!mate) return "error: no teammate named '" + to + "'. Use list_teammates to see who's here.";
  const std::string key = "chat:" + ctx->agent_id + ":" + mate->id + ":" + gen_hex8();
  const bool typed = conduct::queue::queue_prompt(store_, mate->id, "[from " + ctx->name + "] " + text, key);
  feed::record_feed_by(store_, "message", ctx->name, std::nullopt, mate->name, text, typed, ctx->workspace_id);
  if (typed) return "delivered to " + mate->name + ".";
  return mate->name + " isn't live right now \u2014 the message is queued and will deliver when its pane is up.";
}

std::string WendrixMcp::broadcast(const router::Request& req, const std::string& text) const {
  auto ctx = caller_ctx(req);
  if (!ctx) return "error: unknown caller";
  const auto roster = mates(store_, *ctx);
  const std::string message = "[from " + ctx->name + " -> all] " + text;
  std::size_t typed = 0;
  for (const auto& m : roster) {
    const std::string key = "chat:" + ctx->agent_id + ":" + m.id + ":" + gen_hex8();
    if (conduct::queue::queue_prompt(store_, m.id, message, key)) ++typed;
  }
  feed::record_feed_by(store_, "broadcast", ctx->name, std::nullopt, "all", text, typed > 0, ctx->workspace_id);
  return "broadcast to " + std::to_string(typed) + "/" + std::to_string(roster.size()) + " running teammate(s).";
}

std::string WendrixMcp::message_conductor(const router::Request& req, const std::string& text) const {
  auto ctx = caller_ctx(req);
  if (!ctx) return "error: unknown caller";
  const std::string lossy = util::utf8::lossy(text);
  const std::string trimmed(util::utf8::trim(lossy));
  if (trimmed.empty()) return "error: text required";
  feed::record_feed_by(store_, "conductor", ctx->name, std::nullopt, "Conductor", trimmed, false, ctx->workspace_id);
  return "sent to conductor panel.";
}

std::string WendrixMcp::check_messages(const router::Request& req, std::optional<std::uint64_t> limit, bool peek,
                                       const std::optional<std::string>& ack) const {
  auto ctx = caller_ctx(req);
  if (!ctx) return "error: unknown caller";
  if (limit && *limit == 0) return "error: limit must be at least 1 (omit it to read all unread)";
  auto page = inbox::read_inbox_leased(store_, ctx->agent_id,
                                       limit ? std::optional<std::size_t>(static_cast<std::size_t>(*limit))
                                             : std::nullopt,
                                       peek, ack);
  if (page.items.empty()) return "no unread messages.";
  // Sender names, read once for the page.
  std::map<std::string, std::string> names = store_.with_read([&](const store::RawState& s) {
    std::map<std::string, std::string> out;
    for (const auto& m : page.items) {
      const std::string from = text_of(m, "from");
      if (from.empty() || out.count(from)) continue;
      auto a = s.agents.find(from);
      auto n = a != s.agents.end() && a->is_object() ? a->find("name") : s.agents.end();
      out[from] = a != s.agents.end() && a->is_object() && n != a->end() && n->is_string() ? n->get<std::string>()
                                                                                           : from;
    }
    return out;
  });
  std::string out;
  for (const auto& m : page.items) {
    const std::string from = text_of(m, "from");
    const std::string kind = text_of(m, "kind");
    const std::string sender = from.empty() ? kind : names[from];
    const double ts = seconds(m, "ts").value_or(0.0);
    const std::string suffix = kind.empty() || kind == "chat" ? std::string() : " | " + kind;
    out += "[" + sender + " | " + conduct::queue::unix_to_utc_label(ts) + suffix + "] " + text_of(m, "text") + "\n";
  }
  if (peek)
    out += "(peek \u2014 " + std::to_string(page.items.size() + page.remaining) + " unread total, cursor not advanced)\n";
  if (page.remaining > 0)
    out += "(" + std::to_string(page.remaining) + " more unread \u2014 call check_messages again)\n";
  if (page.lease)
    out += "(lease: " + *page.lease +
           " \u2014 pass back as ack on your next check_messages to confirm receipt; without it this page is reissued)";
  return std::string(util::utf8::trim_end(util::utf8::lossy(out)));
}

std::string WendrixMcp::read_board(const router::Request& req) const {
  auto ctx = caller_ctx(req);
  if (!ctx) return "";
  auto path = caller_ws_path(*ctx);
  if (!path || path->empty()) return "";
  return board::read_board(*path);
}

void WendrixMcp::ask_user(const router::Request& req, const std::string& question,
                          const std::vector<std::string>& options, std::optional<std::uint64_t> timeout_secs,
                          std::function<void(std::string)> done) const {
  auto ctx = caller_ctx(req);
  if (!ctx) return done("error: unknown caller");
  auto refused = ask_and_park(*ctx, question, options, timeout_secs, req.peer, [done](ask::AskOutcome o) {
    done(ask::outcome_kind(o) + ": " + ask::outcome_detail(o));
  });
  if (refused) done(refused->tool_result());
}

std::string WendrixMcp::urgent_message(const router::Request& req, const std::string& to,
                                       const std::string& text) const {
  auto ctx = caller_ctx(req);
  if (!ctx) return "error: unknown caller";
  const bool lead = store_.with_read([&](const store::RawState& s) {
    auto it = s.agents.find(ctx->agent_id);
    return it != s.agents.end() && it->is_object() && is_lead(*it);
  });
  if (!lead) return "error: only the workspace Lead can send urgent messages \u2014 use send_message.";
  const auto roster = mates(store_, *ctx);
  const Teammate* mate = resolve_mate(roster, to);
  if (!mate) return "error: no teammate named '" + to + "'. Use list_teammates to see who's here.";
  const std::string engine = store_.with_read([&](const store::RawState& s) {
    auto a = s.agents.find(mate->id);
    if (a == s.agents.end() || !a->is_object()) return std::string("claude-code");
    auto w = s.workspaces.find(ctx->workspace_id);
    const Json none = Json::object();
    return preamble::agent_engine(*a, w != s.workspaces.end() && w->is_object() ? *w : none);
  });
  const std::string urgent = "[URGENT from " + ctx->name + "] " + text;

  auto fallback = [&](const std::string& reason) {
    const std::string key = "urgent:" + ctx->agent_id + ":" + mate->id + ":" + gen_hex8();
    const bool typed = conduct::queue::queue_prompt(store_, mate->id, urgent, key);
    feed::record_feed_by(store_, "urgent", ctx->name, std::nullopt, mate->name, text, typed, ctx->workspace_id);
    return mate->name + ": " + reason + "; " +
           (typed ? "queued for normal delivery" : "pane is down \u2014 queued durably, delivers when it comes up") + ".";
  };

  // The urgent path of each built-in engine; other keys have none.
  using Mode = agent_pty::UrgentMode;
  std::optional<Mode> mode;
  std::string no_path;
  if (engine == "claude-code") {
    mode = Mode{Mode::Kind::ReadsMidTurn, ""};
  } else if (engine == "kimi-code") {
    mode = Mode{Mode::Kind::Steer, "\x13"};
  } else if (engine == "opencode" || engine == "grok" || engine == "antigravity" || engine == "muse") {
    no_path = "no verified mid-turn delivery for " + engine + "; urgent messages queue normally";
  } else if (engine == "codex") {
    no_path = "no verified mid-turn delivery for Codex; urgent messages queue normally";
  } else {
    return fallback("engine '" + engine + "' is not a recognized CLI, no urgent path");
  }
  if (!mode) return fallback("not delivered mid-turn \u2014 " + no_path);
  auto handle = agent_pty::PANE_REGISTRY.get(mate->id);
  if (!handle || !handle->alive()) return fallback("pane not running, no urgent path");
  // The two modes in use queue the text and never wait on the pane.
  const agent_pty::UrgentOutcome outcome = handle->urgent_inject(*mode, urgent);
  if (outcome.kind == agent_pty::UrgentOutcome::Kind::NotAccepting) return fallback("pane stopped accepting input");
  inbox::push_inbox(store_, mate->id, ctx->agent_id, urgent, "urgent");  // marks the store dirty when taken
  feed::record_feed_by(store_, "urgent", ctx->name, std::nullopt, mate->name, text, true, ctx->workspace_id);
  return mate->name + ": " + outcome.describe();
}

std::string WendrixMcp::restart_agents(const router::Request& req, const Json& agents,
                                       const std::optional<std::string>& mode) const {
  using Kind = agent_pty::PaneLifecycleRequest::Kind;
  const std::string caller_id = caller_of(req).value_or(Caller{}).agent_id;
  // The Lead check: the caller's record and workspace, one read.
  struct Who {
    bool known = false, lead = false;
    std::string workspace;
  };
  const Who who = store_.with_read([&](const store::RawState& s) {
    Who w;
    auto it = s.agents.find(caller_id);
    if (caller_id.empty() || it == s.agents.end() || !it->is_object()) return w;
    w.known = true;
    w.lead = is_lead(*it);
    w.workspace = text_of(*it, "workspace_id");
    return w;
  });
  if (!who.known) return "error: unknown caller";
  if (!who.lead) return "error: only the workspace Lead can restart agents \u2014 use the UI or ask the user.";
  const std::string given = mode ? std::string(util::utf8::trim(util::utf8::lossy(*mode))) : std::string();
  if (given != "" && given != "resume" && given != "fresh")
    return "error: unrecognized mode \"" + given + "\" (expected \"resume\" or \"fresh\")";
  const bool fresh = given == "fresh";

  struct Target {
    std::string id, name;
  };
  const std::vector<Target> all = store_.with_read([&](const store::RawState& s) {
    std::vector<Target> out;
    for (const auto& a : s.agents)
      if (a.is_object() && text_of(a, "workspace_id") == who.workspace) out.push_back({text_of(a, "id"), text_of(a, "name")});
    return out;
  });
  std::vector<const Target*> chosen;
  std::vector<std::string> missing;
  if (agents.is_string() && util::utf8::ascii_iequals(util::utf8::trim(util::utf8::lossy(agents.get<std::string>())), "all")) {
    for (const auto& t : all) chosen.push_back(&t);
  } else if (agents.is_array()) {
    for (const auto& e : agents) {
      if (!e.is_string()) continue;
      const std::string raw = e.get<std::string>();
      const std::string want(util::utf8::trim(util::utf8::lossy(raw)));
      if (want.empty()) continue;
      const Target* hit = nullptr;
      for (const auto& t : all) {
        if (t.id == want || util::utf8::ascii_iequals(t.name, want)) {
          hit = &t;
          break;
        }
      }
      if (!hit) {
        missing.push_back(raw);
        continue;
      }
      if (std::none_of(chosen.begin(), chosen.end(), [&](const Target* c) { return c->id == hit->id; }))
        chosen.push_back(hit);
    }
  } else {
    return "error: agents must be a list of ids/names or the string \"all\"";
  }
  if (!missing.empty()) {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    return "error: no such agent(s) in this workspace: " + names + " (nothing requested)";
  }
  if (chosen.empty()) return "error: no agents specified (pass a list of ids/names or \"all\")";

  std::string items;
  for (const Target* t : chosen) {
    auto handle = agent_pty::PANE_REGISTRY.get(t->id);
    const bool live = handle && handle->alive();
    const char* word;
    if (fresh) {
      agent_pty::enqueue_pane_lifecycle_request({Kind::CleanRestart, t->id});
      word = "clear+restart";
    } else if (live) {
      agent_pty::enqueue_pane_lifecycle_request({Kind::Stop, t->id});
      agent_pty::enqueue_pane_lifecycle_request({Kind::Start, t->id});
      word = "stop+start";
    } else {
      agent_pty::enqueue_pane_lifecycle_request({Kind::Start, t->id});
      word = "start";
    }
    items += (items.empty() ? "" : ", ") + t->name + " (" + word + ")";
  }
  std::string out = "Requested restart for " + std::to_string(chosen.size()) + " agent(s): " + items +
                    ". mode=" + (fresh ? "fresh" : "resume") + ".";
  out += " These requests only ENQUEUE; the UI drains/processes them on a later frame.";
  out += fresh ? " A fresh restart clears the saved conversation AND the saved-running condition, so it is NOT held by "
                 "the restore prompt \u2014 it proceeds once the clear lands. If the stop or the clear fails, no relaunch "
                 "is queued (fail-closed \u2014 never a stale relaunch); the agent is left as it was, and the error "
                 "surfaces on its card."
               : " If an agent was saved as running and its workspace's startup restore prompt is still unanswered, a "
                 "resume start remains PENDING (not applied) until that prompt is decided.";
  out += " Confirm via list_teammates: the requested agent's activity leaves \"offline\" only once its pane is actually "
         "up.";
  return out;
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
                                                        const std::shared_ptr<router::PeerWatch>& peer,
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
  if (peer) peer->on_gone([parked] { parked.abandon(); });
  return std::nullopt;
}

}  // namespace core::team
