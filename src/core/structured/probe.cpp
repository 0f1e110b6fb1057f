#include "structured/probe.hpp"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "backend.hpp"
#include "storage.hpp"
#include "structured/acp_launch.hpp"
#include "structured/acp_session.hpp"
#include "structured/ephemeral.hpp"

namespace structured::probe {

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kUsage =
    "usage: structured-probe --plan <launch.json> [--no-http-mcp] [--harden]\n"
    "       structured-probe --project   (\"session/update\" objects as JSON lines on standard input)\n";

const char* item_kind_word(ItemKind k) {
  switch (k) {
    case ItemKind::User: return "User";
    case ItemKind::Assistant: return "Assistant";
    case ItemKind::Thought: return "Thought";
    case ItemKind::Tool: return "Tool";
    case ItemKind::Plan: return "Plan";
    case ItemKind::System: return "System";
    case ItemKind::Error: return "Error";
  }
  return "System";
}

Json status_word(agent_tasks::AgentTaskStatus s) {
  switch (s.value) {
    case agent_tasks::AgentTaskStatus::Pending: return "pending";
    case agent_tasks::AgentTaskStatus::InProgress: return "in_progress";
    case agent_tasks::AgentTaskStatus::Completed: return "completed";
    case agent_tasks::AgentTaskStatus::Blocked: return "blocked";
    case agent_tasks::AgentTaskStatus::Cancelled: return "cancelled";
    case agent_tasks::AgentTaskStatus::Unspecified: return nullptr;
  }
  return nullptr;
}

template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json option_json(const SessionOption& o) {
  Json choices = Json::array();
  for (const auto& c : o.choices) choices.push_back(Json{{"value", c.value}, {"label", c.label}});
  return Json{{"id", o.id}, {"name", o.name}, {"category", o.category}, {"choices", std::move(choices)},
              {"current", optional_json(o.current)}};
}

std::string text_of(const Json& v, const char* key) {
  auto it = v.find(key);
  return (it != v.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

bool flag_of(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The events a helper sent, taken off the channel.
std::vector<StructuredEvent> drain(const EventSender& sender) {
  std::vector<StructuredEvent> out;
  while (auto e = sender.channel()->try_recv()) out.push_back(std::move(*e));
  return out;
}

int plan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string file;
  bool http = true, harden = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--no-http-mcp")
      http = false;
    else if (args[i] == "--harden")
      harden = true;
    else if (file.empty())
      file = args[i];
    else
      return err << kUsage, 2;
  }
  if (file.empty()) return err << kUsage, 2;
  auto text = read_file(file);
  if (!text) return err << "cannot read " << file << "\n", 2;
  Json doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return err << "launch file is not JSON: " << file << "\n", 2;
  auto launch = launch_from_json(doc);
  if (!launch) return err << launch.error() << "\n", 2;

  // The app's own preference file decides what settings do (folder
  // pre-trust, the CLI scratch folder), as in a window.
  storage::set_pref_path(backend::repo_root() / ".wendrix_ui.json");
  auto adapter = acp::plan_adapter(*launch);
  if (!adapter) return err << adapter.error() << "\n", 1;

  Json env = Json::object();
  for (const auto& [k, v] : adapter->command.env) env[k] = v;
  auto events = EventSender::with_new_channel({});
  Json servers = Json::array();
  for (auto& s : acp::mcp_servers_for_launch(*launch, http, events)) servers.push_back(std::move(s));

  Json result{{"command", adapter->command.argv}, {"env", std::move(env)}, {"mcp_servers", std::move(servers)}};
  for (const auto& e : drain(events))
    if (auto* n = std::get_if<StructuredEvent::Notice>(&e.value)) result["notice"] = n->text;
  result["codex_config"] = adapter->codex_config ? *adapter->codex_config : Json(nullptr);
  auto meta = acp::session_meta(*launch, launch->resume_session_id);
  result["session_meta"] = meta ? *meta : Json(nullptr);
  if (harden) {
    model::LaunchSpec spec = launch->spec;
    if (auto hardened = acp::harden_ephemeral_launch(spec))
      result["harden"] = Json{{"spec", sjson::to_value(spec)}};
    else
      result["harden"] = Json{{"error", hardened.error()}};
  }
  out << result.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return 0;
}

int project(std::istream& in, std::ostream& out, std::ostream& err) {
  auto events = EventSender::with_new_channel({});
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json update = Json::parse(line, nullptr, false);
    if (update.is_discarded()) {
      err << "not JSON: " << line.substr(0, 200) << "\n";
      continue;
    }
    acp::project_update(update, events);
    for (const auto& e : drain(events))
      out << event_to_json(e).dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    out.flush();
  }
  return 0;
}

}  // namespace

tl::expected<StructuredLaunch, std::string> launch_from_json(const Json& v) {
  if (!v.is_object()) return tl::unexpected(std::string("launch file must hold one JSON object"));
  StructuredLaunch l;
  l.agent_id = text_of(v, "agent_id");
  l.agent_name = text_of(v, "agent_name");
  l.engine = text_of(v, "engine");
  l.model = text_of(v, "model");
  l.effort = text_of(v, "effort");
  l.permission_mode = text_of(v, "permission_mode");
  l.engine_mode = text_of(v, "engine_mode");
  l.browser_mode = text_of(v, "browser_mode");
  l.core_url = text_of(v, "core_url");
  if (auto it = v.find("spec"); it != v.end()) {
    auto spec = sjson::from_value<model::LaunchSpec>(*it);
    if (!spec) return tl::unexpected("spec: " + spec.error().text());
    l.spec = std::move(*spec);
  }
  // Either may name the engine for both; the top level's wins.
  if (l.engine.empty()) l.engine = l.spec.engine;
  if (l.spec.engine.empty()) l.spec.engine = l.engine;
  if (auto it = v.find("resume_session_id"); it != v.end() && it->is_string())
    l.resume_session_id = it->get<std::string>();
  l.track_sessions = flag_of(v, "track_sessions");
  l.team_tools = flag_of(v, "team_tools");
  return l;
}

Json event_to_json(const StructuredEvent& event) {
  using E = StructuredEvent;
  return std::visit(
      [](const auto& e) -> Json {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::Connected>)
          return Json{{"kind", "Connected"}, {"session_id", e.session_id}, {"agent_name", e.agent_name},
                      {"agent_version", optional_json(e.agent_version)}};
        else if constexpr (std::is_same_v<T, E::Chunk>)
          return Json{{"kind", "Chunk"}, {"text", e.text}, {"append", e.append}, {"stream", item_kind_word(e.stream)}};
        else if constexpr (std::is_same_v<T, E::MessageChunk>)
          return Json{{"kind", "MessageChunk"}, {"message_id", e.message_id}, {"text", e.text},
                      {"stream", item_kind_word(e.stream)}};
        else if constexpr (std::is_same_v<T, E::ToolCall>)
          return Json{{"kind", "ToolCall"}, {"id", e.id}, {"title", e.title}, {"status", e.status}, {"output", e.output}};
        else if constexpr (std::is_same_v<T, E::Plan>) {
          Json tasks = Json::array();
          for (const auto& t : e.tasks) tasks.push_back(Json{{"id", t.id}, {"text", t.title}, {"status", status_word(t.status)}});
          return Json{{"kind", "Plan"}, {"text", e.text}, {"tasks", std::move(tasks)}};
        } else if constexpr (std::is_same_v<T, E::PermissionRequest>) {
          Json options = Json::array();
          for (const auto& o : e.options) options.push_back(Json{{"id", o.id}, {"name", o.name}, {"kind", o.kind}});
          return Json{{"kind", "PermissionRequest"}, {"title", e.title}, {"body", e.body}, {"options", std::move(options)},
                      {"request_id", e.request_id}};
        } else if constexpr (std::is_same_v<T, E::TurnStarted>)
          return Json{{"kind", "TurnStarted"}};
        else if constexpr (std::is_same_v<T, E::TurnFinished>)
          return Json{{"kind", "TurnFinished"}, {"summary", e.summary}};
        else if constexpr (std::is_same_v<T, E::Usage>)
          return Json{{"kind", "Usage"}, {"input_tokens", optional_json(e.input_tokens)},
                      {"output_tokens", optional_json(e.output_tokens)}, {"text", optional_json(e.text)}};
        else if constexpr (std::is_same_v<T, E::Notice>)
          return Json{{"kind", "Notice"}, {"text", e.text}};
        else if constexpr (std::is_same_v<T, E::Commands>) {
          Json commands = Json::array();
          for (const auto& c : e.commands)
            commands.push_back(Json{{"name", c.name}, {"description", c.description}, {"takes_input", c.takes_input}});
          return Json{{"kind", "Commands"}, {"commands", std::move(commands)}};
        } else if constexpr (std::is_same_v<T, E::SessionChoices>) {
          Json sessions = Json::array();
          for (const auto& s : e.sessions) {
            Json at = nullptr;
            if (s.updated_at)
              at = std::chrono::duration_cast<std::chrono::seconds>(s.updated_at->time_since_epoch()).count();
            sessions.push_back(Json{{"id", s.id}, {"title", s.title}, {"updated_at", at}});
          }
          return Json{{"kind", "SessionChoices"}, {"message", e.message}, {"sessions", std::move(sessions)},
                      {"offer_start_fresh", e.offer_start_fresh}};
        } else if constexpr (std::is_same_v<T, E::HistoryReset>)
          return Json{{"kind", "HistoryReset"}};
        else if constexpr (std::is_same_v<T, E::SteeringSupport>)
          return Json{{"kind", "SteeringSupport"}, {"supported", e.supported}};
        else if constexpr (std::is_same_v<T, E::Options>) {
          Json options = Json::array();
          for (const auto& o : e.options) options.push_back(option_json(o));
          return Json{{"kind", "Options"}, {"options", std::move(options)}};
        } else if constexpr (std::is_same_v<T, E::Error>)
          return Json{{"kind", "Error"}, {"message", e.message}, {"fatal", e.fatal}};
        else
          return Json{{"kind", "Disconnected"}, {"message", e.message}};
      },
      event.value);
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  if (!args.empty() && args[0] == "--plan") return plan(args, out, err);
  if (args.size() == 1 && args[0] == "--project") return project(in, out, err);
  err << kUsage;
  return 2;
}

}  // namespace structured::probe
