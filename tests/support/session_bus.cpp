#include "support/session_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/env.hpp"

extern char** environ;

namespace test_support {

SessionBus::SessionBus() {
  const auto dir = sandbox() / "bus";
  std::filesystem::create_directories(dir);
  const auto socket = dir / "socket";
  const auto config = dir / "bus.conf";
  const auto printed = dir / "address";
  write_file(config,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <listen>unix:path=" + socket.string() + "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n");
  std::string a0 = "/usr/bin/dbus-daemon", a1 = "--config-file=" + config.string(), a2 = "--nofork",
              a3 = "--print-address=1";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return;
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(printed);
    if (auto nl = text.find('\n'); nl != std::string::npos) {
      address_ = text.substr(0, nl);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SessionBus::~SessionBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

util::dbus::Bus SessionBus::connect() const {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) return nullptr;
  util::dbus::Bus bus(raw);
  if (sd_bus_set_address(raw, address_.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0)
    return nullptr;
  sd_bus_set_method_call_timeout(raw, 5'000'000);
  return bus;
}

bool SessionBus::wait_for_name(const std::string& name, std::chrono::milliseconds limit) const {
  auto bus = connect();
  if (!bus) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", name.c_str());
    util::dbus::Message owned(reply);
    int has = 0;
    if (r >= 0 && sd_bus_message_read(reply, "b", &has) >= 0 && has) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {

int on_launcher_update(sd_bus_message* m, void* userdata, sd_bus_error*) {
  LauncherUpdate u;
  const char* app = nullptr;
  if (sd_bus_message_read(m, "s", &app) < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  u.app = app;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    if (std::string(key) == "count") {
      sd_bus_message_read(m, "v", "x", &u.count);
    } else if (std::string(key) == "count-visible") {
      int b = 0;
      sd_bus_message_read(m, "v", "b", &b);
      u.visible = b;
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  static_cast<std::vector<LauncherUpdate>*>(userdata)->push_back(u);
  return 0;
}

}  // namespace

LauncherDock::LauncherDock(const SessionBus& bus) : conn_(bus.connect()) {
  // Added synchronously: in place before anything is sent.
  listening_ = conn_ && sd_bus_match_signal(conn_.get(), nullptr, nullptr, nullptr, "com.canonical.Unity.LauncherEntry",
                                            "Update", on_launcher_update, &seen_) >= 0;
}

const std::vector<LauncherUpdate>& LauncherDock::wait_for(std::size_t n, std::chrono::milliseconds limit) {
  if (!listening_) return seen_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (seen_.size() < n && std::chrono::steady_clock::now() < deadline) {
    util::dbus::process_pending(conn_.get());
    sd_bus_wait(conn_.get(), 50'000);
  }
  util::dbus::process_pending(conn_.get());
  return seen_;
}

}  // namespace test_support
