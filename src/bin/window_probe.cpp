// Drives the main window's headless services from the command line.
//
//   window-probe client BASE CALL ARG...   one core-client call; the result as
//                                          compact JSON on standard output, or
//                                          the error on standard error (exit 1)
//   window-probe poll BASE SECONDS         runs the state poll for that long,
//                                          one line per change of its slots
//
// The control token comes from WENDRIX_CONTROL_TOKEN, never the command line.
// Texts are given as they are, JSON values as JSON text, an absent optional
// value as "-".
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client.hpp"

namespace {

constexpr int kUsage = 2;

int usage() {
  std::cerr << "usage: window-probe client BASE CALL ARG...\n"
               "       window-probe poll BASE SECONDS\n";
  return kUsage;
}

client::Endpoint endpoint(const std::string& base) {
  const char* token = std::getenv("WENDRIX_CONTROL_TOKEN");
  return client::Endpoint{base, token ? token : ""};
}

// Prints a call's outcome: its value as compact JSON, or its error.
template <class T>
int report(const client::Expected<T>& r) {
  if (!r) {
    std::cerr << r.error() << "\n";
    return 1;
  }
  std::cout << sjson::to_text(*r) << "\n";
  return 0;
}

int report(const tl::expected<void, std::string>& r) {
  if (!r) {
    std::cerr << r.error() << "\n";
    return 1;
  }
  return 0;
}

using Args = std::vector<std::string>;

struct CallDef {
  std::size_t arity;
  std::function<int(const client::Endpoint&, const Args&)> run;
};

const std::map<std::string, CallDef>& calls() {
  static const std::map<std::string, CallDef> table = {
      {"fetch_state", {0, [](auto& ep, auto&) { return report(client::fetch_state(ep)); }}},
      {"fetch_engine_catalog", {0, [](auto& ep, auto&) { return report(client::fetch_engine_catalog(ep)); }}},
      {"fetch_feed", {1, [](auto& ep, auto& a) { return report(client::fetch_feed(ep, a[0])); }}},
      {"fetch_board", {1, [](auto& ep, auto& a) { return report(client::fetch_board(ep, a[0])); }}},
      {"save_board", {2, [](auto& ep, auto& a) { return report(client::save_board(ep, a[0], a[1])); }}},
  };
  return table;
}

int run_client(const Args& args) {
  if (args.size() < 2) return usage();
  auto it = calls().find(args[1]);
  if (it == calls().end()) {
    std::cerr << "window-probe: unknown call " << args[1] << "\n";
    return kUsage;
  }
  Args rest(args.begin() + 2, args.end());
  if (rest.size() != it->second.arity) {
    std::cerr << "window-probe: " << args[1] << " takes " << it->second.arity << " argument(s)\n";
    return kUsage;
  }
  return it->second.run(endpoint(args[0]), rest);
}

// One line per slot whose value changed since the last pass.
class SlotPrinter {
 public:
  explicit SlotPrinter(const client::PollSlots& slots) : slots_(slots) {}

  void operator()() {
    auto state = sjson::to_text(slots_.state.snapshot());
    if (state != state_) std::cout << "state " << state << "\n";
    state_ = std::move(state);
    bool received = slots_.state_received.load();
    if (received != received_) std::cout << "received " << (received ? "true" : "false") << "\n";
    received_ = received;
    auto error = slots_.last_error.get();
    if (error != error_) std::cout << "error " << (error ? *error : "none") << "\n";
    error_ = std::move(error);
    std::vector<std::string> ids;
    for (const auto& e : slots_.engines.get()) ids.push_back(e.id);
    auto engines = sjson::to_text(ids);
    if (engines != engines_) std::cout << "engines " << engines << "\n";
    engines_ = std::move(engines);
    std::cout.flush();
  }

 private:
  const client::PollSlots& slots_;
  std::string state_ = sjson::to_text(model::AppState{});
  bool received_ = false;
  std::optional<std::string> error_;
  std::string engines_ = "[]";
};

int run_poll(const Args& args) {
  if (args.size() != 2) return usage();
  double seconds = 0;
  try {
    seconds = std::stod(args[1]);
  } catch (...) {
    return usage();
  }
  auto slots = std::make_shared<client::PollSlots>();
  auto printer = std::make_shared<SlotPrinter>(*slots);
  std::thread poll = client::start_state_poll(endpoint(args[0]), slots, [printer] { (*printer)(); });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  slots->stop.store(true);
  poll.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Args args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  Args rest(args.begin() + 1, args.end());
  if (args[0] == "client") return run_client(rest);
  if (args[0] == "poll") return run_poll(rest);
  return usage();
}
