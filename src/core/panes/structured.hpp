#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "panes/agent_pty.hpp"
#include "model/agent.hpp"
#include "model/engine.hpp"
#include "model/launch_spec.hpp"

// The structured agent pane's process-wide lookups about engines.
namespace structured {

// One choice of a session option (value and the label shown for it).
struct SessionOptionChoice {
  std::string value;
  std::string label;
  bool operator==(const SessionOptionChoice&) const = default;
};

// Replaces the engine-to-model-choices map and the engine-to-protocol map
// with ones built from the polled catalogue, each under its own write lock.
void install_catalog_protocols(const std::vector<model::EngineInfo>& engines);

enum class AgentRenderStyle : std::uint8_t { Terminal = 0, PowerShell = 1, CommandPrompt = 2, Acp = 3, Native = 4 };
enum class TranscriptDetail : std::uint8_t { Full = 0, Condensed = 1 };

// The per-engine choice of pane renderer ("wendrix.agent-renderers").
struct RendererOverrides {
  std::map<std::string, AgentRenderStyle> engines;
  std::map<std::string, TranscriptDetail> transcript_details;
  bool timestamps = true;
  bool operator==(const RendererOverrides&) const = default;

  // Missing members take their defaults, unknown ones are ignored; a member
  // of the wrong type or an unknown style or detail word gives none.
  static std::optional<RendererOverrides> from_json(const nlohmann::ordered_json& v);
};

// Replaces the process-wide overrides.
void install_overrides(RendererOverrides overrides);
RendererOverrides active_overrides();

// Whether the engine may be shown in that style: an ACP engine only as ACP,
// a terminal engine only as a terminal, any other in every style but
// Native, which only "claude-code", "opencode" and "codex" have.
bool style_available_for_engine(const std::string& engine, AgentRenderStyle style);
// The engine's effective style and detail under the process-wide overrides.
std::pair<AgentRenderStyle, TranscriptDetail> presentation_for_engine(const std::string& engine);

// "Claude Code", "Codex CLI", "OpenCode", "Kimi Code CLI", "Grok Build" for
// the five engines that have a structured session; "CLI" for any other.
std::string engine_display_name(std::string_view engine);

// "Terminal", "PowerShell", "Command Prompt", "ACP", "Native adapter".
std::string_view style_label(AgentRenderStyle style);

// A structured agent pane: for now the holder of its registered inject
// handle, which it unregisters when dropped.
class StructuredPane {
 public:
  StructuredPane(std::string agent_id, agent_pty::AgentInjectHandle handle);
  // Starts the agent's structured session. No structured session runs in
  // this build yet, so every call is refused with the reason.
  static tl::expected<StructuredPane, std::string> connect(const model::Agent& agent, const model::LaunchSpec& spec,
                                                           AgentRenderStyle style, bool transcript_detail,
                                                           const std::string& base_url,
                                                           std::function<void()> repaint);
  StructuredPane(StructuredPane&& other) noexcept;
  StructuredPane& operator=(StructuredPane&& other) noexcept;
  StructuredPane(const StructuredPane&) = delete;
  StructuredPane& operator=(const StructuredPane&) = delete;
  ~StructuredPane();

  // Brings the pane up to date with what its session produced since the
  // last call (no session runs in this build, so there is nothing to take).
  void pump() {}
  // The transcript as plain text (empty until the transcript exists).
  std::string screen_text() const;
  // Replaces that text (fed by the session; fixtures and tests set it).
  void set_screen_text(std::string text) { screen_text_ = std::move(text); }
  const std::string& agent_id() const { return agent_id_; }
  const std::optional<agent_pty::AgentInjectHandle>& handle() const { return handle_; }

  // What the session reported: whether it is connected and the options it
  // offers with their current values ("mode", "thought_level", "model").
  void set_session_state(bool connected, std::map<std::string, std::string> options);
  const std::map<std::string, std::string>& session_options() const { return options_; }
  // Applies a changed agent setting (`permission_mode`, `effort`, `model`) to
  // the running session: true when the session already has the value or took
  // it; false, changing nothing, when the pane is not connected or its
  // session offers no matching option.
  bool apply_control_live(std::string_view field, std::string_view value);

 private:
  std::string agent_id_;
  std::optional<agent_pty::AgentInjectHandle> handle_;
  std::string screen_text_;
  bool connected_ = false;
  std::map<std::string, std::string> options_;
};

}  // namespace structured
