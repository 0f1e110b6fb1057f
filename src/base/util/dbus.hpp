#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <string>

#include <tl/expected.hpp>

// Small owning handles over sd-bus and the session-bus connection that the
// desktop pieces (tray, badge, keep-awake) open for themselves.
namespace util::dbus {

struct BusClose {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Frees the error's texts at the end of the scope.
class Error {
 public:
  Error() = default;
  ~Error() { sd_bus_error_free(&e_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  sd_bus_error* get() { return &e_; }
  // "name: message" when the peer sent an error, else the errno text of r.
  std::string text(int r) const;

 private:
  sd_bus_error e_ = SD_BUS_ERROR_NULL;
};

// Default bound on a method call: a peer that hangs never blocks the caller
// for longer than this.
inline constexpr std::chrono::milliseconds CALL_TIMEOUT{2000};

// A new private connection to the session bus (DBUS_SESSION_BUS_ADDRESS,
// else $XDG_RUNTIME_DIR/bus), method calls bounded by `timeout`.
tl::expected<Bus, std::string> open_session_bus(std::chrono::milliseconds timeout = CALL_TIMEOUT);

// Handles every message already received, never waiting for more.
void process_pending(sd_bus* bus);

}  // namespace util::dbus
