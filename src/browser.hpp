#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "reopen_reason.hpp"
#include "storage.hpp"

namespace window_frame {
class Frame;
struct CreationContext;
}  // namespace window_frame

// The main window.
namespace browser {

// The whole-file UI preference store lives with the storage paths.
using storage::load_ui_pref;
using storage::save_ui_pref;

// The main window's application object.
class Browser {
 public:
  // Registers the preference file of the program root, loads the pictures
  // the window draws and, with a base URL, talks to the core; without one it
  // runs without a back end and says so.
  static std::unique_ptr<Browser> create(window_frame::CreationContext& cc, const std::string& program_root,
                                         std::optional<std::string> base_url,
                                         std::optional<std::string> control_token,
                                         std::optional<ReopenReason> reopen);
  ~Browser();

  // One frame of the main window.
  void ui(window_frame::Frame& frame);
  // The screenshot-dump mode, called every frame after layout.
  void shotdump(window_frame::Frame& frame);

  bool has_back_end() const;

 private:
  Browser();
  struct State;
  std::unique_ptr<State> s_;
};

// Screenshot mode's window size: only with "WENDRIX_SHOTDUMP" present,
// "WENDRIX_SHOTDUMP_SIZE" as "W x H" (first "x" or "X"), both halves finite and
// positive, clamped to 1000..16384 by 680..16384. Computed once and printed.
std::optional<std::array<float, 2>> shotdump_window_size();
// The pure parse step of the size rule.
std::optional<std::array<float, 2>> parse_shotdump_size(std::string_view value);
// "wendrix_shotdump_{scene}.png" with every character but ASCII letters and
// digits turned into "-".
std::string shotdump_file_name(std::string_view scene);

// Set when screenshot mode could not write its picture; start-up then ends
// the process with a failure status.
bool shotdump_failed();

}  // namespace browser
