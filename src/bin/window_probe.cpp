// Drives the main window's headless services from the command line.
//
//   window-probe client BASE CALL ARG...   one core-client call; the result as
//                                          compact JSON on standard output, or
//                                          the error on standard error (exit 1)
//   window-probe poll BASE SECONDS         runs the state poll for that long,
//                                          one line per change of its slots
//   window-probe receipt RECORD            reads standard input as the named
//                                          receipt record: "ok" or the reason
//
// "client BASE launch_ahead AGENT" and "restorable_ahead AGENT" drive the
// two ahead maps the way a frame does: request, then take or peek until an
// answer arrives. A launch spec is printed with its token and environment
// values masked.
//
//   window-probe tray                      shows the status item and prints
//                                          each tray command, applying Hide and
//                                          Show as the main window does
//   window-probe keep-awake                keep-awake driven by standard input:
//                                          "work N", "sleep S" (advances the
//                                          holder's clock, no real wait),
//                                          "enabled on|off", "status"
//   window-probe badge N...                each count to the launcher badge
//   window-probe clock PREF_FILE           the stored clock format and a time
//                                          of day printed with it
//
//   window-probe quick-open ROOT QUERY     walks ROOT with the quick-open index
//                                          and prints the ranked relative
//                                          paths, best first, then "entries N
//                                          truncated yes|no" or "error TEXT"
//   window-probe process-category [--agent] -- NAME
//                                          the process list's section label
//                                          for a process of that name
//
// The control token comes from WENDRIX_CONTROL_TOKEN, never the command line.
// Texts are given as they are, JSON values as JSON text, an absent optional
// value as "-".
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/attention/keep_awake_status.hpp"
#include "client/client.hpp"
#include "clock_format.hpp"
#include "desktop/dock_badge.hpp"
#include "desktop/power_awake.hpp"
#include "desktop/tray.hpp"
#include "client/launch.hpp"
#include "client/writes.hpp"
#include "core/engines/engine_install.hpp"

#include "agent_processes/agent_processes.hpp"
#include "quick_open/quick_open.hpp"

namespace {

constexpr int kUsage = 2;

int usage() {
  std::cerr << "usage: window-probe client BASE CALL ARG...\n"
               "       window-probe poll BASE SECONDS\n"
               "       window-probe receipt RECORD\n"
               "       window-probe tray\n"
               "       window-probe keep-awake\n"
               "       window-probe badge N...\n"
               "       window-probe clock PREF_FILE\n";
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

int report(const client::Expected<bool>& r) {
  if (!r) {
    std::cerr << r.error() << "\n";
    return 1;
  }
  std::cout << (*r ? "true" : "false") << "\n";
  return 0;
}

int report(const client::Expected<client::SayOutcome>& r) {
  if (!r) {
    std::cerr << r.error() << "\n";
    return 1;
  }
  static const char* kinds[] = {"Delivered", "InboxFull", "TooLarge", "NoSuchAgent", "Refused"};
  std::cout << nlohmann::ordered_json{{"kind", kinds[static_cast<int>(r->kind)]}, {"count", r->count}, {"cap", r->cap}}.dump()
            << "\n";
  return 0;
}

// A launch result without the agent's secrets.
int report(const client::LaunchOutcome& r) {
  if (!r) {
    std::cerr << r.error() << "\n";
    return 1;
  }
  auto spec = sjson::to_value(r->spec);
  if (!r->spec.token.empty()) spec["token"] = "<masked>";
  for (auto& [k, v] : spec["env"].items()) v = "<masked>";
  std::cout << nlohmann::ordered_json{{"session_restore", r->session_restore}, {"spec", spec}}.dump() << "\n";
  return 0;
}

using Args = std::vector<std::string>;
using Json = nlohmann::ordered_json;

Json json_arg(const std::string& s) { return Json::parse(s); }
std::vector<Json> json_list(const std::string& s) {
  auto j = Json::parse(s);
  if (!j.is_array()) throw std::invalid_argument("expected a JSON array");
  return std::vector<Json>(j.begin(), j.end());
}
bool bool_arg(const std::string& s) {
  if (s == "true") return true;
  if (s == "false") return false;
  throw std::invalid_argument("expected true or false");
}
std::optional<std::string> optional_arg(const std::string& s) {
  if (s == "-") return std::nullopt;
  return s;
}

int launch_ahead(const client::Endpoint& ep, const std::string& agent) {
  for (;;) {
    if (auto r = client::take_launch_spec(agent)) return report(*r);
    client::request_launch_spec(ep, agent, [] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

int restorable_ahead(const client::Endpoint& ep, const std::string& agent) {
  for (;;) {
    if (auto r = client::peek_session_restorable(agent)) {
      std::cout << (*r ? "true" : "false") << "\n";
      return 0;
    }
    client::request_session_restorable(ep, agent, [] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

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
      {"create_workspace_record",
       {4, [](auto& ep, auto& a) { return report(client::create_workspace_record(ep, a[0], a[1], a[2], a[3])); }}},
      {"create_workspace", {3, [](auto& ep, auto& a) { return report(client::create_workspace(ep, a[0], a[1], a[2])); }}},
      {"update_workspace", {2, [](auto& ep, auto& a) { return report(client::update_workspace(ep, a[0], json_arg(a[1]))); }}},
      {"organize_workspaces",
       {1,
        [](auto& ep, auto& a) {
          std::vector<std::pair<std::string, std::vector<std::string>>> cats;
          for (const auto& c : json_list(a[0]))
            cats.emplace_back(c.at("name").template get<std::string>(),
                              c.at("workspace_ids").template get<std::vector<std::string>>());
          return report(client::organize_workspaces(ep, cats));
        }}},
      {"delete_workspace", {1, [](auto& ep, auto& a) { return report(client::delete_workspace(ep, a[0])); }}},
      {"create_agent_with",
       {2, [](auto& ep, auto& a) { return report(client::create_agent_with(ep, a[0], json_arg(a[1]))); }}},
      {"create_agents_atomic",
       {2, [](auto& ep, auto& a) { return report(client::create_agents_atomic(ep, a[0], json_list(a[1]))); }}},
      {"update_agent", {2, [](auto& ep, auto& a) { return report(client::update_agent(ep, a[0], json_arg(a[1]))); }}},
      {"delete_agent", {1, [](auto& ep, auto& a) { return report(client::delete_agent(ep, a[0])); }}},
      {"say_agent_outcome", {2, [](auto& ep, auto& a) { return report(client::say_agent_outcome(ep, a[0], a[1])); }}},
      {"assign_ad_hoc_task",
       {3, [](auto& ep, auto& a) { return report(client::assign_ad_hoc_task(ep, a[0], a[1], a[2])); }}},
      {"broadcast_workspace",
       {2, [](auto& ep, auto& a) { return report(client::broadcast_workspace(ep, a[0], a[1])); }}},
      {"orchestrate_detailed",
       {8,
        [](auto& ep, auto& a) {
          auto n = json_arg(a[2]);
          if (!n.is_number_unsigned() || n.template get<std::uint64_t>() > 0xffffffffu)
            throw std::invalid_argument("expected a count");
          return report(client::orchestrate_detailed(ep, a[0], a[1], n.template get<std::uint32_t>(), a[3],
                                                            a[4], a[5], a[6], bool_arg(a[7])));
        }}},
      {"submit_task_plan",
       {2, [](auto& ep, auto& a) { return report(client::submit_task_plan(ep, a[0], json_list(a[1]))); }}},
      {"uninstall_unreal_plugin",
       {1, [](auto& ep, auto& a) { return report(client::uninstall_unreal_plugin(ep, a[0])); }}},
      {"retry_goal", {1, [](auto& ep, auto& a) { return report(client::retry_goal(ep, a[0])); }}},
      {"continue_goal", {1, [](auto& ep, auto& a) { return report(client::continue_goal(ep, a[0])); }}},
      {"fetch_launch_spec", {1, [](auto& ep, auto& a) { return report(client::fetch_launch_spec(ep, a[0])); }}},
      {"session_restorable", {1, [](auto& ep, auto& a) { return report(client::session_restorable(ep, a[0])); }}},
      {"pane_ready",
       {3, [](auto& ep, auto& a) { return report(client::pane_ready(ep, a[0], a[1], bool_arg(a[2]))); }}},
      {"pane_stopped", {2, [](auto& ep, auto& a) { return report(client::pane_stopped(ep, a[0], optional_arg(a[1]))); }}},
      {"pane_preserve", {2, [](auto& ep, auto& a) { return report(client::pane_preserve(ep, a[0], a[1])); }}},
      {"pane_session_versioned",
       {4, [](auto& ep, auto& a) { return report(client::pane_session_versioned(ep, a[0], a[1], a[2], a[3])); }}},
      {"session_discard", {1, [](auto& ep, auto& a) { return report(client::session_discard(ep, a[0])); }}},
      {"launch_ahead", {1, [](auto& ep, auto& a) { return launch_ahead(ep, a[0]); }}},
      {"restorable_ahead", {1, [](auto& ep, auto& a) { return restorable_ahead(ep, a[0]); }}},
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
  try {
    return it->second.run(endpoint(args[0]), rest);
  } catch (const std::exception& e) {
    std::cerr << "window-probe: bad argument: " << e.what() << "\n";
    return kUsage;
  }
}

template <class T>
int read_receipt() {
  std::string body((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto r = sjson::from_text<T>(body);
  if (!r) {
    std::cout << r.error().text() << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}

int run_receipt(const Args& args) {
  if (args.size() != 1) return usage();
  const std::map<std::string, int (*)()> records = {
      {"BroadcastResult", read_receipt<client::BroadcastResult>},
      {"AssignTaskResult", read_receipt<client::AssignTaskResult>},
      {"TaskPlanSubmissionResult", read_receipt<client::TaskPlanSubmissionResult>},
      {"OrchestrationResult", read_receipt<client::OrchestrationResult>},
      {"CreateAgentsBatchResponse", read_receipt<client::CreateAgentsBatchResponse>},
      {"RegistryRefreshResult", read_receipt<client::RegistryRefreshResult>},
      {"UnrealPluginUninstallResponse", read_receipt<client::UnrealPluginUninstallResponse>},
  };
  auto it = records.find(args[0]);
  if (it == records.end()) {
    std::cerr << "window-probe: unknown record " << args[0] << "\n";
    return kUsage;
  }
  return it->second();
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

int run_tray() {
  auto state = tray::TrayState::create();
  if (!state) {
    std::cout << "no tray" << std::endl;
    return 1;
  }
  std::cout << "tray ready" << std::endl;
  static const char* names[] = {"None", "Show", "Hide", "Close"};
  for (;;) {
    auto command = state->poll();
    if (command != tray::TrayCommand::None) {
      std::cout << names[static_cast<int>(command)] << std::endl;
      if (command == tray::TrayCommand::Close) return 0;
      const bool hide = command == tray::TrayCommand::Hide;
      state->window_hidden = hide;
      state->set_hide_show_text(hide ? tray::SHOW_LABEL : tray::HIDE_LABEL);
      std::cout << "label: " << state->hide_show_text() << std::endl;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int run_keep_awake() {
  auto now = std::chrono::steady_clock::now();
  power_awake::KeepAwake holder;
  holder.clock = [&now] { return now; };
  for (std::string line; std::getline(std::cin, line);) {
    std::string word = line.substr(0, line.find(' '));
    std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    try {
      if (word == "work") {
        holder.observe(std::stoul(arg));
      } else if (word == "sleep") {
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(std::stod(arg)));
      } else if (word == "enabled" && (arg == "on" || arg == "off")) {
        holder.enabled = arg == "on";
      } else if (word == "status") {
        std::cout << browser::keep_awake_status_line(holder.enabled, holder.holding, holder.working).text << std::endl;
      } else {
        std::cerr << "window-probe: unknown keep-awake command " << line << "\n";
        return kUsage;
      }
    } catch (const std::exception&) {
      std::cerr << "window-probe: bad keep-awake command " << line << "\n";
      return kUsage;
    }
  }
  return 0;
}

int run_badge(const Args& args) {
  if (args.empty()) return usage();
  std::vector<std::size_t> counts;
  try {
    for (const auto& a : args) counts.push_back(std::stoul(a));
  } catch (const std::exception&) {
    return usage();
  }
  dock_badge::CompletionTaskbarBadge badge;
  for (auto n : counts) badge.observe_attention(n);
  return 0;
}

int run_clock(const Args& args) {
  if (args.size() != 1) return usage();
  auto format = clock_format::load(args[0]);
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 15;
  t.tm_hour = 13;
  t.tm_min = 5;
  t.tm_sec = 9;
  std::cout << clock_format::stored_text(format) << "\n"
            << clock_format::hours_minutes(t) << "\n"
            << clock_format::hours_minutes_seconds(t) << "\n";
  return 0;
}

}  // namespace

// ---- file index and process list ------------------------------------------
namespace {

int run_quick_open(const Args& args) {
  if (args.size() != 2) {
    std::cerr << "usage: window-probe quick-open ROOT QUERY\n";
    return kUsage;
  }
  // The calling pattern of an owner whose menu stays open until the walk
  // is delivered or given up.
  quick_open::Index index;
  index.set_root(std::filesystem::path(args[0]));
  while (true) {
    index.collect();
    index.ensure_walk();
    if (!index.in_flight) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  index.refresh(args[1]);
  for (const auto& m : index.matches) std::cout << index.entries[m.index].rel << "\n";
  if (index.error) std::cout << "error " << *index.error << "\n";
  else if (index.given_up()) std::cout << "error the folder walk did not finish\n";
  else std::cout << "entries " << index.entries.size() << " truncated " << (index.truncated ? "yes" : "no") << "\n";
  return 0;
}

int run_process_category(const Args& args) {
  resource_monitor::RunningProcess p;
  std::size_t i = 0;
  if (i < args.size() && args[i] == "--agent") {
    p.is_agent = true;
    ++i;
  }
  if (args.size() != i + 2 || args[i] != "--") {
    std::cerr << "usage: window-probe process-category [--agent] -- NAME\n";
    return kUsage;
  }
  p.name = args[i + 1];
  std::cout << agent_processes::label(agent_processes::category_of(p)) << "\n";
  return 0;
}

}  // namespace

// ------------------------------------------------------------ install
//
//   window-probe install codes                  each install error code: its
//                                               name, written name and HTTP
//                                               status
//   window-probe install relative NAME          the archive entry's relative path
//   window-probe install download URL DEST SHA256 [MAX]
//                                               "progress N" per chunk, "ok N"
//   window-probe install extract-zip ARCHIVE OUT
//   window-probe install extract-tgz ARCHIVE OUT [--symlinks]
//   window-probe install audit ROOT
//   window-probe install contained ROOT PATH    "ok"
//   window-probe install env [NAME=VALUE...]    the restricted child
//                                               environment, "NAME=VALUE" lines
//
// A failure prints "error {written code}: {message}" and exits 1.
namespace {

int install_usage() {
  std::cerr << "usage: window-probe install codes\n"
               "       window-probe install relative NAME\n"
               "       window-probe install download URL DEST SHA256 [MAX]\n"
               "       window-probe install extract-zip ARCHIVE OUT\n"
               "       window-probe install extract-tgz ARCHIVE OUT [--symlinks]\n"
               "       window-probe install audit ROOT\n"
               "       window-probe install contained ROOT PATH\n"
               "       window-probe install env [NAME=VALUE...]\n";
  return kUsage;
}

template <class T>
int install_report(const tl::expected<T, core::engine_install::InstallError>& r) {
  if (!r) {
    std::cout << "error " << core::engine_install::written_name(r.error().code) << ": " << r.error().message << "\n";
    return 1;
  }
  return 0;
}

int run_install(const Args& args) {
  namespace ei = core::engine_install;
  if (args.empty()) return install_usage();
  const std::string& cmd = args[0];
  const std::size_t n = args.size() - 1;
  if (cmd == "codes" && n == 0) {
    for (auto code : ei::kAllInstallErrorCodes)
      std::cout << ei::code_name(code) << " " << ei::written_name(code) << " " << ei::http_status(code) << "\n";
    return 0;
  }
  if (cmd == "relative" && n == 1) {
    auto r = ei::safe_archive_relative(args[1]);
    if (r) std::cout << r->generic_string() << "\n";
    return install_report(r);
  }
  if (cmd == "download" && (n == 3 || n == 4)) {
    std::optional<std::uint64_t> max;
    if (n == 4) {
      char* end = nullptr;
      max = std::strtoull(args[4].c_str(), &end, 10);
      if (args[4].empty() || *end != 0) return install_usage();
    }
    auto r = ei::download_and_verify_reporting(args[1], args[2], args[3], max, [](std::uint64_t total) {
      std::cout << "progress " << total << "\n";
    });
    if (r) std::cout << "ok " << *r << "\n";
    return install_report(r);
  }
  auto ok = [](const tl::expected<void, ei::InstallError>& r) {
    if (r) std::cout << "ok\n";
    return install_report(r);
  };
  if (cmd == "extract-zip" && n == 2) return ok(ei::extract_zip_safely(args[1], args[2]));
  if (cmd == "extract-tgz" && (n == 2 || (n == 3 && args[3] == "--symlinks")))
    return ok(ei::extract_tar_gz_inner(args[1], args[2], n == 3));
  if (cmd == "audit" && n == 1) return ok(ei::audit_no_links(args[1]));
  if (cmd == "contained" && n == 2) return ok(ei::ensure_existing_path_contained(args[1], args[2]));
  if (cmd == "env") {
    std::map<std::string, std::string> given;
    for (std::size_t i = 1; i < args.size(); ++i) {
      auto eq = args[i].find('=');
      if (eq == std::string::npos || eq == 0) return install_usage();
      given[args[i].substr(0, eq)] = args[i].substr(eq + 1);
    }
    for (const auto& [k, v] : ei::restricted_subprocess_environment(given)) std::cout << k << "=" << v << "\n";
    return 0;
  }
  return install_usage();
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Args args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  Args rest(args.begin() + 1, args.end());
  if (args[0] == "client") return run_client(rest);
  if (args[0] == "poll") return run_poll(rest);
  if (args[0] == "receipt") return run_receipt(rest);
  if (args[0] == "tray" && rest.empty()) return run_tray();
  if (args[0] == "keep-awake" && rest.empty()) return run_keep_awake();
  if (args[0] == "badge") return run_badge(rest);
  if (args[0] == "clock") return run_clock(rest);

  if (args[0] == "quick-open") return run_quick_open(rest);
  if (args[0] == "process-category") return run_process_category(rest);
  if (args[0] == "install") return run_install(rest);
  return usage();
}
