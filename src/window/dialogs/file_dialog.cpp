#include "dialogs/file_dialog.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <spdlog/spdlog.h>

#include "backend/job.hpp"
#include "panic.hpp"
#include "util/dbus.hpp"
#include "util/random.hpp"

namespace file_dialog {

namespace {

using namespace std::chrono_literals;

// The portal may be started on demand by the call itself.
constexpr auto kPortalCallLimit = 10s;
// A person choosing a folder: long, but a chooser left open forever does
// not keep its thread forever.
constexpr auto kChooserLimit = std::chrono::hours(2);

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const std::string candidate = std::string(dir) + "/" + name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// The portal's answer to one request.
struct PortalWait {
  std::string portal;  // the unique name that took the call
  bool answered = false;
  std::uint32_t response = 2;
  std::vector<std::string> uris;
};

int read_uris(sd_bus_message* m, PortalWait& w) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if (std::string_view(key) == "uris") {
      if ((r = sd_bus_message_enter_container(m, 'v', "as")) < 0) return r;
      char** list = nullptr;
      if ((r = sd_bus_message_read_strv(m, &list)) < 0) return r;
      for (char** s = list; s && *s; ++s) {
        w.uris.emplace_back(*s);
        std::free(*s);
      }
      std::free(list);
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& w = *static_cast<PortalWait*>(userdata);
  // Only the portal that took the request may answer it.
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender || w.portal != sender || w.answered) return 0;
  std::uint32_t response = 2;
  if (sd_bus_message_read(m, "u", &response) < 0) return 0;
  w.uris.clear();
  if (read_uris(m, w) < 0) w.uris.clear();
  w.response = response;
  w.answered = true;
  return 0;
}

util::dbus::Slot match_response(sd_bus* bus, const std::string& path, PortalWait& w) {
  sd_bus_slot* raw = nullptr;
  if (sd_bus_match_signal(bus, &raw, nullptr, path.c_str(), "org.freedesktop.portal.Request", "Response",
                          on_response, &w) < 0) {
    return nullptr;
  }
  return util::dbus::Slot(raw);
}

}  // namespace

std::vector<std::string> zenity_folder_argv(const std::string& program, const std::string& title) {
  return {program, "--file-selection", "--directory", "--title=" + title};
}

std::optional<std::string> first_line(std::string_view out) {
  std::string_view line = out.substr(0, out.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::optional<std::string> path_from_file_uri(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = uri.substr(scheme.size());
  // "file:///x" has an empty host; "file://localhost/x" names this machine.
  if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out.push_back(rest[i]);
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex_digit(rest[i + 1]), lo = hex_digit(rest[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string portal_request_path(std::string_view unique_name, std::string_view token) {
  std::string sender(unique_name);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + std::string(token);
}

std::optional<Outcome> portal_choose_folder(const std::string& title, const std::atomic<bool>& stop) {
  auto bus = util::dbus::open_session_bus(kPortalCallLimit);
  if (!bus) return std::nullopt;
  sd_bus* b = bus->get();
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(b, &unique) < 0 || !unique) return std::nullopt;
  const std::string token = "wendrix" + util::random::hex_token(8);
  std::string handle = portal_request_path(unique, token);
  PortalWait wait;
  // Listen before asking: the answer may come right behind the reply.
  auto slot = match_response(b, handle, wait);
  if (!slot) return std::nullopt;

  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(b, &raw, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                     "org.freedesktop.portal.FileChooser", "OpenFile") < 0) {
    return std::nullopt;
  }
  util::dbus::Message call(raw);
  int r = sd_bus_message_append(call.get(), "ss", "", title.c_str());
  if (r >= 0) {
    r = sd_bus_message_append(call.get(), "a{sv}", 3, "handle_token", "s", token.c_str(), "directory", "b", 1,
                              "modal", "b", 1);
  }
  if (r < 0) return std::nullopt;
  util::dbus::Error err;
  sd_bus_message* reply_raw = nullptr;
  r = sd_bus_call(b, call.get(), 0, err.get(), &reply_raw);
  if (r < 0) {
    spdlog::info("folder chooser: no desktop portal ({})", err.text(r));
    return std::nullopt;
  }
  util::dbus::Message reply(reply_raw);
  const char* returned = nullptr;
  if (sd_bus_message_read(reply.get(), "o", &returned) < 0 || !returned) return std::nullopt;
  if (const char* s = sd_bus_message_get_sender(reply.get())) wait.portal = s;
  // An older portal may pick its own request path.
  if (handle != returned) {
    handle = returned;
    slot = match_response(b, handle, wait);
    if (!slot) return Outcome{};
  }

  while (!wait.answered) {
    if (stop.load()) {
      sd_bus_call_method(b, "org.freedesktop.portal.Desktop", handle.c_str(), "org.freedesktop.portal.Request",
                         "Close", nullptr, nullptr, "");
      return Outcome{};
    }
    r = sd_bus_process(b, nullptr);
    if (r < 0) return Outcome{};
    if (r > 0) continue;
    if (sd_bus_wait(b, 200'000) < 0) return Outcome{};
  }
  Outcome out;
  if (wait.response == 0 && !wait.uris.empty()) out.path = path_from_file_uri(wait.uris.front());
  return out;
}

std::optional<Outcome> zenity_choose_folder(const std::string& title) {
  const auto program = on_path("zenity");
  if (!program) return std::nullopt;
  // An argument vector, never a shell: the title and the answer are text.
  const auto run = backend::job::run_captured(zenity_folder_argv(*program, title), {},
                                              std::chrono::duration_cast<std::chrono::milliseconds>(kChooserLimit));
  if (!run) return std::nullopt;
  Outcome out;
  if (WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0) out.path = first_line(run->out);
  return out;
}

Outcome choose_folder(const std::string& title, const std::atomic<bool>& stop) {
  if (auto o = portal_choose_folder(title, stop)) return *o;
  if (stop.load()) return Outcome{};
  if (auto o = zenity_choose_folder(title)) return *o;
  Outcome none;
  none.available = false;
  return none;
}

// ---- one choice on its own thread ----------------------------------------------

FolderPick::~FolderPick() {
  if (shared_) shared_->stop.store(true);
}

void FolderPick::start(const std::string& title, std::function<void()> wake) {
  if (running()) return;
  shared_ = std::make_shared<Shared>();
  panic::guarded_thread("folder-chooser", [shared = shared_, title, wake = std::move(wake)] {
    Outcome out;
    try {
      out = choose_folder(title, shared->stop);
    } catch (...) {
      // The answer must come in even so, or the window waits for it forever.
      spdlog::warn("folder chooser failed: {}", panic::describe_current_exception());
    }
    {
      std::lock_guard lock(shared->mu);
      shared->answer = std::move(out);
      shared->done = true;
    }
    if (wake) wake();
  }).detach();
}

bool FolderPick::running() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mu);
  return !shared_->done;
}

std::optional<Outcome> FolderPick::take() {
  if (!shared_) return std::nullopt;
  std::optional<Outcome> out;
  {
    std::lock_guard lock(shared_->mu);
    if (!shared_->done) return std::nullopt;
    out = std::move(shared_->answer);
  }
  shared_.reset();
  return out;
}

}  // namespace file_dialog
