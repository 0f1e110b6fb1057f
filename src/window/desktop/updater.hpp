#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/guarded.hpp"

// The self-updater as the main window holds it.
namespace updater {

// A scripted update for the footer, asked for by "WENDRIX_UPDATER_SIMULATE".
struct SimulatedUpdate {
  std::string script;  // the variable's value
  // Present when the variable is set.
  static std::optional<SimulatedUpdate> from_env();
};

// Restarting: the footer reads "Restarting into the new build…".
enum class Phase { Idle, Checking, UpToDate, Available, Downloading, Ready, Restarting, Failed };

// What the footer asks of the updater.
enum class UpdateCommand { Check, Download, Apply };

// The updater's shared view as the footer and the frame read it.
struct View {
  Phase phase = Phase::Idle;
  std::optional<std::string> message;
};

// The running updater: its worker publishes the view, the window copies it.
class UpdaterService {
 public:
  View view() const { return view_.get(); }
  void publish(View v) { view_.set(std::move(v)); }
  // The service's command channel; its worker takes the commands in order.
  void send(UpdateCommand c);
  std::vector<UpdateCommand> take_commands();

 private:
  util::Guarded<View> view_;
  util::Guarded<std::vector<UpdateCommand>> commands_;
};

// The screenshot fixture's footer view; none for the scenes of this build.
std::optional<View> shotdump_footer_view();

// The footer's update pill for a view: draws nothing below the
// update-available phase; returns the clicked command.
std::optional<UpdateCommand> render_footer_control(const View& view);

}  // namespace updater
