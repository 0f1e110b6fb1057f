#include "browser/browser.hpp"
#include "ports.hpp"
#include "unreal/service.hpp"
#include "frame/window_frame.hpp"

namespace browser {

namespace {
void apply(window_frame::Frame& frame, const RepaintRequests& r) {
  if (r.now) frame.request_repaint();
  for (auto after : r.after) frame.request_repaint_after(after);
}
}  // namespace

alerts::Activities Browser::terminal_output(window_frame::Frame& frame, const model::AppState& state) {
  PanePumpTarget t{panes, pane_errors, alerts, keep_awake, wake_override, unreal::service::SERVICE(),
                   std::chrono::steady_clock::now()};
  RepaintRequests repaint;
  auto activities = pump_panes(t, state, repaint);
  apply(frame, repaint);
  return activities;
}

void Browser::alert_sounds(window_frame::Frame& frame, const model::AppState& state, alerts::Activities activities) {
  RepaintRequests repaint;
  play_alerts(alerts, std::move(activities), repaint);
  // The port scanner samples more often while the window has focus.
  ports::FOCUSED.store(frame.viewport_info().focused, std::memory_order_relaxed);
  apply(frame, repaint);
  reconcile_ue_handoff_targets(ue_handoff_targets, state, private_agents);
}

}  // namespace browser
