#include "util/dbus.hpp"

#include <cstring>

namespace util::dbus {

std::string Error::text(int r) const {
  if (sd_bus_error_is_set(&e_)) {
    std::string t = e_.name ? e_.name : "error";
    if (e_.message) t += std::string(": ") + e_.message;
    return t;
  }
  return std::strerror(r < 0 ? -r : r);
}

tl::expected<Bus, std::string> open_session_bus(std::chrono::milliseconds timeout) {
  sd_bus* raw = nullptr;
  int r = sd_bus_open_user(&raw);
  if (r < 0) return tl::unexpected(std::string("open session bus: ") + std::strerror(-r));
  Bus bus(raw);
  sd_bus_set_method_call_timeout(bus.get(), static_cast<std::uint64_t>(timeout.count()) * 1000u);
  return bus;
}

void process_pending(sd_bus* bus) {
  // Each call handles at most one message; zero means nothing is left.
  while (sd_bus_process(bus, nullptr) > 0) {
  }
}

}  // namespace util::dbus
