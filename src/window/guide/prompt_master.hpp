#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct ImGuiContext;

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
  // transient search text).
  void toggle_open();

  bool palette_open = false;
  // The search text; a leading "/" puts the palette in files mode.
  std::string query;
  // The search field takes focus when next drawn.
  bool focus_editor = false;

 private:
  std::filesystem::path library_path_;
  std::filesystem::path pref_path_;
};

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
