#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "panes/agent_pty.hpp"

struct ImGuiContext;

namespace pane {
class AgentPane;
}

// Prompt Master: the prompt palette's state and the system-wide hot keys.
namespace prompt_master {

// Set by the hot-key listener; the frame swaps both back every frame.
inline std::atomic<bool> OS_HOTKEY_FIRED{false};
// Raised once per press of the guide voice hot key; zero: no press.
inline std::atomic<std::uint64_t> GUIDE_VOICE_HOTKEY_FIRED{0};
// The listener was started (or its start tried) in this process.
inline std::atomic<bool> OS_HOTKEY_STARTED{false};

class PromptMasterState {
 public:
  PromptMasterState() = default;
  PromptMasterState(std::filesystem::path library_path, std::filesystem::path pref_path)
      : library_path_(std::move(library_path)), pref_path_(std::move(pref_path)) {}
  const std::filesystem::path& library_path() const { return library_path_; }
  const std::filesystem::path& pref_path() const { return pref_path_; }

  // Opens the palette when closed, closes it when open (dropping the
  // transient search text). Closing it ends pick mode.
  void toggle_open();
  // Opens the palette with the agent as its delivery target.
  void open_for(const std::string& agent_id);
  // Opens the palette with the text as its draft.
  void compose(const std::string& text);
  // Takes a target picked while pick mode was on: it becomes the delivery
  // target and pick mode ends. False when none was picked.
  bool take_picked_target();

  bool palette_open = false;
  // The search text; a leading "/" puts the palette in files mode.
  std::string query;
  // The search field takes focus when next drawn.
  bool focus_editor = false;
  // The agent a prompt goes to, and the prompt being written.
  std::optional<std::string> target_agent_id;
  std::string draft;
  // The palette is waiting for a card click to choose its target.
  bool picking = false;

 private:
  std::filesystem::path library_path_;
  std::filesystem::path pref_path_;
};

// Pick mode, process-wide: while on, a card click (or a request to show or
// open an agent) chooses the palette's delivery target.
void set_picking_target(bool on);
bool picking_target();
// Records the agent as the picked target while pick mode is on.
void request_pick_target(const std::string& agent_id);

// The process-wide mailboxes, one request each, emptied when taken.
void request_open_for(const std::string& agent_id);
std::optional<std::string> take_open_request();
void request_compose(const std::string& text);
std::optional<std::string> take_compose_request();

// One possible delivery target.
struct TargetAgent {
  std::string agent_id;
  std::string name;
  std::string engine;
  std::string workspace_name;
  std::optional<agent_pty::Activity> activity;  // none without a terminal pane
  bool is_lead = false;
  std::optional<std::string> cwd;  // filled while the palette is open
};

// The palette's dialog; returns an agent the user asked to show.
inline constexpr const char* kPaletteKey = "prompt-master";
std::optional<std::string> render_palette(ImGuiContext* ctx, PromptMasterState& state,
                                          const std::vector<TargetAgent>& targets,
                                          std::map<std::string, pane::AgentPane>& panes,
                                          const std::optional<std::string>& selected_agent_id,
                                          const std::optional<std::string>& focused_agent_id,
                                          const std::optional<std::string>& workspace_name);

// While the palette is open, Ctrl+P (no other modifier) is taken and toggles
// the leading "/" of the search text; nothing while it is closed.
void consume_files_mode_hotkey(ImGuiContext* ctx, PromptMasterState& state);

// Starts the hot-key listener thread "wendrix-hotkey" once per process:
// with a display it grabs the "os-prompt-master" chord (unless
// "wendrix.prompt-master.os-hotkey" is the boolean false) and, when
// `guide_voice_hotkey`, the "os-guide-voice" chord; each press raises its
// flag and calls `wake`. Without a display or a grab, the status says the
// shortcut works only while Wendrix has focus.
void spawn_os_hotkey_thread(std::function<void()> wake, bool guide_voice_hotkey);
// The listener's status lines (none until it has posted one).
std::optional<std::string> global_hotkey_status();
std::optional<std::string> guide_voice_hotkey_status();
void set_os_hotkey_status(std::string text);

}  // namespace prompt_master
