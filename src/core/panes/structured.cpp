#include "panes/structured.hpp"

#include <map>
#include <optional>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "core/engines/engine_catalog.hpp"
#include "util/utf8.hpp"

namespace structured {

namespace {

using core::engine_catalog::EngineProtocol;

template <class T>
struct Guarded {
  std::shared_mutex mu;
  T value;
};

// Engine key -> how it is driven; none means unknown.
Guarded<std::map<std::string, std::optional<EngineProtocol>>>& catalog_protocols() {
  static auto* m = new Guarded<std::map<std::string, std::optional<EngineProtocol>>>();
  return *m;
}

// Engine key -> the model choices its catalogue entry offers.
Guarded<std::map<std::string, std::vector<SessionOptionChoice>>>& catalog_model_choices() {
  static auto* m = new Guarded<std::map<std::string, std::vector<SessionOptionChoice>>>();
  return *m;
}

std::optional<EngineProtocol> protocol_named(const std::string& name) {
  if (name == "builtin") return EngineProtocol::Builtin;
  if (name == "acp") return EngineProtocol::Acp;
  if (name == "terminal") return EngineProtocol::Terminal;
  return std::nullopt;
}

template <class T>
void swap_in(Guarded<T>& g, T next) {
  {
    std::unique_lock lock(g.mu);
    std::swap(g.value, next);
  }
}

}  // namespace

void install_catalog_protocols(const std::vector<model::EngineInfo>& engines) {
  std::map<std::string, std::vector<SessionOptionChoice>> choices;
  for (const auto& e : engines) {
    std::vector<SessionOptionChoice> list;
    for (const auto& m : e.models) {
      if (util::utf8::trim(m.id).empty()) continue;
      list.push_back({m.id, util::utf8::trim(m.label).empty() ? m.id : m.label});
    }
    choices[e.id] = std::move(list);
  }
  swap_in(catalog_model_choices(), std::move(choices));

  std::map<std::string, std::optional<EngineProtocol>> protocols;
  for (const auto& e : engines) protocols[e.id] = protocol_named(e.protocol);
  swap_in(catalog_protocols(), std::move(protocols));
}

namespace {

Guarded<RendererOverrides>& active() {
  static auto* g = new Guarded<RendererOverrides>();
  return *g;
}

std::optional<AgentRenderStyle> style_from(const std::string& w) {
  if (w == "terminal") return AgentRenderStyle::Terminal;
  if (w == "power-shell") return AgentRenderStyle::PowerShell;
  if (w == "command-prompt") return AgentRenderStyle::CommandPrompt;
  if (w == "acp") return AgentRenderStyle::Acp;
  if (w == "native") return AgentRenderStyle::Native;
  return std::nullopt;
}

std::optional<TranscriptDetail> detail_from(const std::string& w) {
  if (w == "full") return TranscriptDetail::Full;
  if (w == "condensed") return TranscriptDetail::Condensed;
  return std::nullopt;
}

template <class T, class Word>
bool read_map(const nlohmann::ordered_json& v, const char* key, std::map<std::string, T>& out, Word word) {
  auto it = v.find(key);
  if (it == v.end()) return true;
  if (!it->is_object()) return false;
  for (const auto& [k, w] : it->items()) {
    if (!w.is_string()) return false;
    auto value = word(w.template get<std::string>());
    if (!value) return false;
    out[k] = *value;
  }
  return true;
}

}  // namespace

std::optional<RendererOverrides> RendererOverrides::from_json(const nlohmann::ordered_json& v) {
  if (!v.is_object()) return std::nullopt;
  RendererOverrides o;
  if (!read_map(v, "engines", o.engines, style_from)) return std::nullopt;
  if (!read_map(v, "transcript_details", o.transcript_details, detail_from)) return std::nullopt;
  if (auto it = v.find("timestamps"); it != v.end()) {
    if (!it->is_boolean()) return std::nullopt;
    o.timestamps = it->get<bool>();
  }
  return o;
}

void install_overrides(RendererOverrides overrides) {
  std::unique_lock lock(active().mu);
  active().value = std::move(overrides);
}

RendererOverrides active_overrides() {
  std::shared_lock lock(active().mu);
  return active().value;
}

namespace {

// The engine's protocol in the polled catalogue; none when unknown.
std::optional<EngineProtocol> protocol_of(const std::string& engine) {
  std::shared_lock lock(catalog_protocols().mu);
  const auto& m = catalog_protocols().value;
  const auto it = m.find(engine);
  return it == m.end() ? std::nullopt : it->second;
}

AgentRenderStyle default_style(std::optional<EngineProtocol> p) {
  return p == EngineProtocol::Acp ? AgentRenderStyle::Acp : AgentRenderStyle::Terminal;
}

bool style_available(const std::string& engine, std::optional<EngineProtocol> p, AgentRenderStyle style) {
  if (p == EngineProtocol::Acp) return style == AgentRenderStyle::Acp;
  if (p == EngineProtocol::Terminal) return style == AgentRenderStyle::Terminal;
  if (style == AgentRenderStyle::Native) return engine == "claude-code" || engine == "opencode" || engine == "codex";
  return true;
}

}  // namespace

bool style_available_for_engine(const std::string& engine, AgentRenderStyle style) {
  return style_available(engine, protocol_of(engine), style);
}

std::pair<AgentRenderStyle, TranscriptDetail> presentation_for_engine(const std::string& engine) {
  // The overrides are locked before the protocol map, and held throughout.
  std::shared_lock lock(active().mu);
  const RendererOverrides& o = active().value;
  const auto protocol = protocol_of(engine);
  AgentRenderStyle style = default_style(protocol);
  if (const auto it = o.engines.find(engine); it != o.engines.end() && style_available(engine, protocol, it->second))
    style = it->second;
  TranscriptDetail detail = protocol == EngineProtocol::Acp ? TranscriptDetail::Condensed : TranscriptDetail::Full;
  if (protocol != EngineProtocol::Terminal) {
    if (const auto it = o.transcript_details.find(engine); it != o.transcript_details.end()) detail = it->second;
  }
  return {style, detail};
}

std::string engine_display_name(std::string_view engine) {
  if (engine == "claude-code") return "Claude Code";
  if (engine == "codex") return "Codex CLI";
  if (engine == "opencode") return "OpenCode";
  if (engine == "kimi-code") return "Kimi Code CLI";
  if (engine == "grok") return "Grok Build";
  return "CLI";
}

std::string_view style_label(AgentRenderStyle style) {
  switch (style) {
    case AgentRenderStyle::Terminal:
      return "Terminal";
    case AgentRenderStyle::PowerShell:
      return "PowerShell";
    case AgentRenderStyle::CommandPrompt:
      return "Command Prompt";
    case AgentRenderStyle::Acp:
      return "ACP";
    case AgentRenderStyle::Native:
      return "Native adapter";
  }
  return "Terminal";
}

tl::expected<StructuredPane, std::string> StructuredPane::connect(const model::Agent&, const model::LaunchSpec&,
                                                                  AgentRenderStyle, bool, const std::string&,
                                                                  std::function<void()>) {
  return tl::unexpected(std::string("structured sessions are not available in this build; show this engine as a terminal"));
}

StructuredPane::StructuredPane(std::string agent_id, agent_pty::AgentInjectHandle handle)
    : agent_id_(std::move(agent_id)), handle_(std::move(handle)) {}

StructuredPane::StructuredPane(StructuredPane&& other) noexcept
    : agent_id_(std::move(other.agent_id_)),
      handle_(std::move(other.handle_)),
      screen_text_(std::move(other.screen_text_)),
      connected_(other.connected_),
      options_(std::move(other.options_)) {
  other.handle_.reset();
}

StructuredPane& StructuredPane::operator=(StructuredPane&& other) noexcept {
  if (this != &other) {
    if (handle_) agent_pty::unregister_pane(agent_id_, handle_->created_at());
    agent_id_ = std::move(other.agent_id_);
    handle_ = std::move(other.handle_);
    screen_text_ = std::move(other.screen_text_);
    connected_ = other.connected_;
    options_ = std::move(other.options_);
    other.handle_.reset();
  }
  return *this;
}

StructuredPane::~StructuredPane() {
  if (handle_) agent_pty::unregister_pane(agent_id_, handle_->created_at());
}

std::string StructuredPane::screen_text() const { return screen_text_; }

void StructuredPane::set_session_state(bool connected, std::map<std::string, std::string> options) {
  connected_ = connected;
  options_ = std::move(options);
}

bool StructuredPane::apply_control_live(std::string_view field, std::string_view value) {
  std::string option;
  std::string sent(value);
  if (field == "permission_mode") {
    option = "mode";
    if (sent == "manual") sent = "default";  // the sessions' name for asking every time
  } else if (field == "effort") {
    option = "thought_level";
  } else if (field == "model") {
    option = "model";
  } else {
    return false;
  }
  if (!connected_) return false;
  auto it = options_.find(option);
  if (it == options_.end()) return false;
  it->second = std::move(sent);
  return true;
}

}  // namespace structured
