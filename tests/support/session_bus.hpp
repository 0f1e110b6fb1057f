#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "util/dbus.hpp"

// A private session bus for one test: a real dbus-daemon on a socket in the
// sandbox, with no services to start on demand, ended with the object.
namespace test_support {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool running() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // "DBUS_SESSION_BUS_ADDRESS=…" for a child's environment.
  std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  // A connection of the test's own to the bus.
  util::dbus::Bus connect() const;
  // True once some peer owns the name.
  bool wait_for_name(const std::string& name, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// One launcher-entry "Update" a dock received: the application, its count
// and whether the count is shown.
struct LauncherUpdate {
  std::string app;
  std::int64_t count = -1;
  bool visible = false;
  bool operator==(const LauncherUpdate&) const = default;
};

// A dock on the bus: collects every launcher-entry update from the moment it
// is made.
class LauncherDock {
 public:
  explicit LauncherDock(const SessionBus& bus);
  LauncherDock(const LauncherDock&) = delete;
  LauncherDock& operator=(const LauncherDock&) = delete;
  bool listening() const { return listening_; }
  // The updates seen so far, after waiting up to `limit` for at least `n`.
  const std::vector<LauncherUpdate>& wait_for(std::size_t n,
                                              std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

 private:
  util::dbus::Bus conn_;
  bool listening_ = false;
  std::vector<LauncherUpdate> seen_;
};

}  // namespace test_support
