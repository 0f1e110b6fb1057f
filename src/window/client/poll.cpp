// The state-poll thread: keeps the window's snapshot and engine list fresh.
#include <spdlog/spdlog.h>

#include "client/client.hpp"
#include "panes/structured.hpp"

namespace client {

namespace {

// Reads the catalogue when the list is empty, never tried, or last tried at
// least `every` whole seconds ago.
bool catalogue_due(const PollSlots& slots, const std::optional<std::chrono::steady_clock::time_point>& last_attempt,
                   std::chrono::steady_clock::time_point now, std::chrono::seconds every) {
  if (slots.engines.empty() || !last_attempt) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last_attempt) >= every;
}

}  // namespace

void run_state_poll(const Endpoint& ep, const std::shared_ptr<PollSlots>& slots, const std::function<void()>& repaint,
                    const PollTiming& timing) {
  auto now = [&] { return timing.now ? timing.now() : std::chrono::steady_clock::now(); };
  std::optional<std::chrono::steady_clock::time_point> last_catalogue;
  while (!slots->stop.load()) {
    try {
      const double asked_at =
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      if (auto state = fetch_state(ep)) {
        slots->state.replace(std::move(*state));
        slots->state_taken_at.store(asked_at);
        slots->state_received.store(true);
        slots->last_error.set(std::nullopt);
      } else {
        slots->last_error.set(state.error());
      }
      if (slots->stop.load()) break;
      if (catalogue_due(*slots, last_catalogue, now(), timing.catalogue_every)) {
        if (auto catalogue = fetch_engine_catalog(ep)) {
          structured::install_catalog_protocols(catalogue->engines);
          slots->engines.set(std::move(catalogue->engines));
        }
        last_catalogue = now();
      }
      if (repaint) repaint();
    } catch (const std::exception& e) {
      spdlog::warn("state poll pass failed error={}", e.what());
    } catch (...) {
      spdlog::warn("state poll pass failed");
    }
    wait_state_refresh(timing.interval);
  }
}

std::thread start_state_poll(Endpoint ep, std::shared_ptr<PollSlots> slots, std::function<void()> repaint,
                             PollTiming timing) {
  return std::thread([ep = std::move(ep), slots = std::move(slots), repaint = std::move(repaint),
                      timing = std::move(timing)] { run_state_poll(ep, slots, repaint, timing); });
}

}  // namespace client
