#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The system's folder chooser: the desktop portal's file chooser over the
// session bus, else the zenity program when it is on PATH, else nothing.
// A chosen folder comes back as text for the caller to check; nothing the
// chooser prints is ever interpreted.
namespace file_dialog {

// What one folder choice ended with.
struct Outcome {
  std::optional<std::string> path;  // the chosen folder
  bool available = true;            // false: neither the portal nor zenity could ask
};

// Asks for a folder and waits for the answer; `stop` set ends the wait
// early (the portal's request is closed) with nothing chosen.
Outcome choose_folder(const std::string& title, const std::atomic<bool>& stop);

// The portal's chooser only: none when no portal answered the call.
std::optional<Outcome> portal_choose_folder(const std::string& title, const std::atomic<bool>& stop);
// zenity only: none when it is not on PATH or could not start.
std::optional<Outcome> zenity_choose_folder(const std::string& title);

// zenity's argument vector for a folder choice (the program first).
std::vector<std::string> zenity_folder_argv(const std::string& program, const std::string& title);
// The first line of a chooser's output without its line end; none when
// that line is empty.
std::optional<std::string> first_line(std::string_view out);
// The local path of a "file://" URI, percent escapes decoded; none for
// other schemes, a remote host, a bad escape or a decoded NUL.
std::optional<std::string> path_from_file_uri(std::string_view uri);
// The request object path the portal uses for a sender's unique name and
// a handle token.
std::string portal_request_path(std::string_view unique_name, std::string_view token);

// One folder choice running on a thread of its own while the window goes on
// drawing; the window polls it each frame.
class FolderPick {
 public:
  FolderPick() = default;
  ~FolderPick();
  FolderPick(const FolderPick&) = delete;
  FolderPick& operator=(const FolderPick&) = delete;

  // Starts a choice unless one runs; `wake` is called from the thread when
  // the answer is in.
  void start(const std::string& title, std::function<void()> wake = {});
  bool running() const;
  // The answer once it is in, handed out once.
  std::optional<Outcome> take();

 private:
  struct Shared {
    std::mutex mu;
    std::optional<Outcome> answer;
    bool done = false;
    std::atomic<bool> stop{false};
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace file_dialog
