#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Prompt Master: the prompt palette's state and the system-wide hot keys.
namespace prompt_master {

// Set by the system hot-key thread; the frame takes both each frame.
inline std::atomic<bool> OS_HOTKEY_FIRED{false};
inline std::atomic<std::uint32_t> GUIDE_VOICE_HOTKEY_FIRED{0};

class PromptMasterState {
 public:
  PromptMasterState() = default;
  PromptMasterState(std::filesystem::path library_path, std::filesystem::path pref_path)
      : library_path_(std::move(library_path)), pref_path_(std::move(pref_path)) {}
  const std::filesystem::path& library_path() const { return library_path_; }
  const std::filesystem::path& pref_path() const { return pref_path_; }
  bool open = false;

 private:
  std::filesystem::path library_path_;
  std::filesystem::path pref_path_;
};

// What became of the hot-key listener: started, or the notice shown.
struct HotkeyListenerStatus {
  bool attempted = false;
  bool listening = false;
  bool guide_voice = false;
  std::optional<std::string> chord;  // "wendrix.prompt-master.os-hotkey"
  std::optional<std::string> notice;
};

// Reads "wendrix.prompt-master.os-hotkey" and would start the listener
// thread "wendrix-hotkey". System-wide key grabs need a desktop portal's
// global shortcut service, which this build does not speak: no thread is
// started, the listener reports "Could not start the global hotkey listener"
// (and the guide's notice when its hot key is on), and the in-window
// shortcuts are unaffected. Runs once per process.
void spawn_os_hotkey_thread(std::function<void()> wake, bool guide_voice_hotkey);
HotkeyListenerStatus hotkey_listener_status();

}  // namespace prompt_master
