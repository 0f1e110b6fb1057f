#include "browser/panes/pane_start.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "agent_tasks.hpp"
#include "backend/pty_host/client.hpp"
#include "backend/pty_host/policy.hpp"
#include "client/launch.hpp"

namespace browser {

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kStartCols = 80;
constexpr std::uint16_t kStartRows = 24;
constexpr auto kReadyPoll = 40ms;
constexpr auto kReadySettle = 1500ms;
constexpr auto kNotYetWait = 2s;
constexpr auto kErrorWait = 150ms;
constexpr int kMaxConsecutiveErrors = 15;

void wake_window(const Wake& wake) {
  if (wake) wake();
}

// What the build thread receives.
struct BuildJob {
  model::Agent agent;
  model::LaunchSpec spec;
  structured::AgentRenderStyle style = structured::AgentRenderStyle::Terminal;
  bool transcript_detail = false;
  CoreAddress core;
  Wake wake;
};

tl::expected<void, std::string> build_pane_off_thread(BuildJob job) {
  const std::string name = "pane-start-" + job.agent.id;  // the thread helper keeps 15 bytes
  auto shared = std::make_shared<BuildJob>(std::move(job));
  return agent_pty::start_pane_thread(name, [shared] {
    BuildResult result = build_pane(shared->agent, std::move(shared->spec), shared->style, shared->transcript_detail,
                                    shared->core, shared->wake);
    store_finished_build(shared->agent.id, std::move(result));
    wake_window(shared->wake);
  });
}

void install_started_pane(const model::Agent& agent, StartedPane started, PaneStartTarget& target) {
  std::optional<agent_pty::AgentInjectHandle> handle;
  std::optional<pane::AgentPane> built;
  if (auto* term = std::get_if<std::unique_ptr<agent_pty::LocalAgentTerm>>(&started.pane)) {
    handle = (*term)->inject_handle();
    built.emplace(std::unique_ptr<pane::TermPaneView>(std::move(*term)));
  } else {
    auto& structured_pane = std::get<structured::StructuredPane>(started.pane);
    handle = structured_pane.handle();
    built.emplace(std::move(structured_pane));
  }
  agent_tasks::begin_session(agent.id, started.session_generation, started.engine,
                             std::string(structured::style_label(started.style)));
  target.panes.insert_or_assign(agent.id, std::move(*built));
  target.started_panes.insert(agent.id);
  if (!handle) return;
  ConfirmationJob job{*handle,
                      agent.name,
                      agent.id,
                      started.engine,
                      CoreAddress{target.base_url.value_or(""), target.control_token.value_or("")},
                      started.session_generation,
                      started.first_prompt_delivered,
                      target.wake};
  confirm_pane_after_startup(std::move(job));
}

}  // namespace

// ---- the build map ---------------------------------------------------------

PaneBuilds& pane_builds() {
  static PaneBuilds builds;
  return builds;
}

std::vector<std::string> agents_with_pane_builds() {
  auto& b = pane_builds();
  std::lock_guard lock(b.mu);
  std::vector<std::string> ids;
  for (const auto& [id, build] : b.builds) ids.push_back(id);
  return ids;
}

void store_finished_build(const std::string& agent_id, BuildResult result) {
  auto boxed = std::make_unique<BuildResult>(std::move(result));
  std::unique_ptr<BuildResult> dropped;  // ended after the lock is released
  {
    auto& b = pane_builds();
    std::lock_guard lock(b.mu);
    auto it = b.builds.find(agent_id);
    if (it == b.builds.end()) {
      dropped = std::move(boxed);
    } else {
      dropped = std::exchange(it->second.result, std::move(boxed));
    }
  }
}

void forget_pane_build(const std::string& agent_id) {
  std::unique_ptr<BuildResult> dropped;
  auto& b = pane_builds();
  std::lock_guard lock(b.mu);
  auto it = b.builds.find(agent_id);
  if (it == b.builds.end()) return;
  dropped = std::move(it->second.result);
  b.builds.erase(it);
  // `dropped` ends its pane here, after the map no longer names it.
}

// ---- confirmation failures -------------------------------------------------

PaneConfirmationFailures PANE_CONFIRMATION_FAILURES;

std::vector<PaneConfirmationFailure> take_pane_confirmation_failures() {
  std::lock_guard lock(PANE_CONFIRMATION_FAILURES.mu);
  return std::exchange(PANE_CONFIRMATION_FAILURES.items, {});
}

void report_pane_confirmation_failure(const std::string& agent_id, RegistrationToken registration,
                                      PaneConfirmationOutcome outcome, const Wake& wake) {
  {
    std::lock_guard lock(PANE_CONFIRMATION_FAILURES.mu);
    PANE_CONFIRMATION_FAILURES.items.push_back({agent_id, std::move(outcome), registration});
  }
  wake_window(wake);
}

bool pane_registration_is_current(const std::string& agent_id, RegistrationToken registration) {
  return agent_pty::PANE_REGISTRY.with(agent_id, [&](const agent_pty::AgentInjectHandle* h) {
    return h != nullptr && h->created_at() == registration;
  });
}

// ---- the build -------------------------------------------------------------

BuildResult build_pane(const model::Agent& agent, model::LaunchSpec spec, structured::AgentRenderStyle style,
                       bool transcript_detail, const CoreAddress& core, const Wake& wake) {
  namespace host = backend::pty_host;
  StartedPane out;
  out.engine = spec.engine;
  out.session_generation = spec.session_generation;
  out.style = style;
  if (style != structured::AgentRenderStyle::Terminal || transcript_detail) {
    auto connected = structured::StructuredPane::connect(agent, spec, style, transcript_detail, core.base_url, wake);
    if (!connected) {
      return tl::unexpected(
          fmt::format("Could not start {} with {}: {}", agent.name, structured::style_label(style), connected.error()));
    }
    out.pane = std::move(*connected);
    return out;
  }
  out.first_prompt_delivered = !spec.first_prompt_argv.empty();
  const auto policy = host::policy::parse(agent.survival_policy);
  const auto survivor = host::client::take_adoptable_pane(agent.id);
  if (!survivor) {
    auto term = agent_pty::LocalAgentTerm::connect_with(agent.id, std::move(spec), kStartCols, kStartRows, wake,
                                                        agent_pty::PaneOrigin::fresh(policy));
    if (!term) return tl::unexpected(fmt::format("Could not start {}: {}", agent.name, term.error()));
    out.pane = std::move(*term);
    return out;
  }
  spdlog::info("adopting a pane that survived agent={} pane={}", agent.id, *survivor);
  auto term = agent_pty::LocalAgentTerm::connect_with(agent.id, std::move(spec), kStartCols, kStartRows, wake,
                                                      agent_pty::PaneOrigin::adopt(*survivor));
  if (!term) return tl::unexpected(fmt::format("Could not rejoin {}: {}", agent.name, term.error()));
  out.pane = std::move(*term);
  return out;
}

// ---- start-up confirmation -------------------------------------------------

void run_pane_confirmation(const ConfirmationJob& job) {
  const auto& handle = job.handle;
  const agent_pty::Clock& clock = *handle.clock();
  const RegistrationToken registration = handle.created_at();
  auto exited_early = [&] {
    spdlog::warn("{} exited before its saved session was initialized agent_id={} engine={}", job.agent_name,
                 job.agent_id, job.engine);
    report_pane_confirmation_failure(job.agent_id, registration,
                                     PaneConfirmationOutcome::exited(job.agent_name, job.engine), job.wake);
  };

  // Wait until the CLI has been ready for a moment. A pane that is replaced
  // or dropped meanwhile ends the wait, so a pane that never gets ready
  // does not keep this thread polling after it is gone.
  for (;;) {
    if (!pane_registration_is_current(job.agent_id, registration)) return;
    const auto ready_at = handle.startup_ready_at();
    if (!handle.alive()) {
      exited_early();
      return;
    }
    if (ready_at) {
      const auto elapsed = std::max(agent_pty::Duration::zero(), clock.now() - *ready_at);
      if (elapsed >= kReadySettle) break;
    }
    clock.sleep(kReadyPoll);
  }

  const client::Endpoint ep{job.core.base_url, job.core.control_token};
  int failures = 0;
  while (pane_registration_is_current(job.agent_id, registration)) {
    if (!handle.alive()) {
      report_pane_confirmation_failure(job.agent_id, registration,
                                       PaneConfirmationOutcome::exited(job.agent_name, job.engine), job.wake);
      return;
    }
    auto answer = client::pane_ready(ep, job.agent_id, job.session_generation, job.first_prompt_delivered);
    if (answer && !*answer) return;  // the launch generation is live
    if (answer) {
      failures = 0;
      clock.sleep(kNotYetWait);
      continue;
    }
    ++failures;
    spdlog::warn("could not confirm agent launch generation agent_id={} error={} attempt={}", job.agent_id,
                 answer.error(), failures);
    if (failures >= kMaxConsecutiveErrors) {
      report_pane_confirmation_failure(
          job.agent_id, registration,
          PaneConfirmationOutcome::failed(fmt::format(
              "Wendrix couldn't save this CLI session: {} It was stopped to protect its history. Start the agent "
              "again.",
              answer.error())),
          job.wake);
      return;
    }
    clock.sleep(kErrorWait);
  }
}

void confirm_pane_after_startup(ConfirmationJob job) {
  auto shared = std::make_shared<ConfirmationJob>(std::move(job));
  auto started = agent_pty::start_pane_thread("", [shared] { run_pane_confirmation(*shared); });
  if (started) return;
  // Without the thread the session would stay unconfirmed: end the pane
  // with a message rather than leave it running unwatched.
  spdlog::warn("could not start the launch confirmation agent_id={} error={}", shared->agent_id, started.error());
  report_pane_confirmation_failure(
      shared->agent_id, shared->handle.created_at(),
      PaneConfirmationOutcome::failed(fmt::format(
          "Wendrix couldn't watch this CLI session start: {}. It was stopped to protect its history. Start the agent "
          "again.",
          started.error())),
      shared->wake);
}

// ---- starting one agent ----------------------------------------------------

std::optional<std::string> start_agent_pane(const model::Agent& agent, const model::Workspace& workspace,
                                            PaneStartTarget target, std::optional<ReopenReason> relaunch) {
  if (!target.base_url) return std::string("Backend is disconnected");

  std::unique_ptr<BuildResult> finished;
  {
    auto& b = pane_builds();
    std::lock_guard lock(b.mu);
    auto it = b.builds.find(agent.id);
    if (it != b.builds.end()) {
      if (!it->second.result) return std::nullopt;  // still building
      finished = std::move(it->second.result);
      b.builds.erase(it);
    }
  }
  if (finished) {
    if (!*finished) return finished->error();
    install_started_pane(agent, std::move(**finished), target);
    return std::nullopt;
  }

  auto taken = client::take_launch_spec(agent.id);
  if (!taken) {
    client::request_launch_spec(client::Endpoint{*target.base_url, target.control_token.value_or("")}, agent.id,
                                target.wake);
    return std::nullopt;
  }
  if (!*taken) return fmt::format("Could not prepare {}: {}", agent.name, taken->error());
  model::LaunchSpec spec = std::move((*taken)->spec);

  const auto [style, detail] = structured::presentation_for_engine(spec.engine);
  const bool transcript_detail = detail == structured::TranscriptDetail::Condensed;
  const bool led = workspace.lead_id && !workspace.lead_id->empty();
  spdlog::info("starting agent pane agent_id={} workspace={} led={} renderer={} transcript_detail={}", agent.id,
               workspace.id, led, structured::style_label(style), transcript_detail);

  if (spec.resume_strategy == "fresh-unverified") {
    target.pane_notices[agent.id] = "Started a new conversation because the previous one couldn't be verified.";
  } else if (relaunch == ReopenReason::Crashed) {
    target.pane_notices[agent.id] = "Reopened after Wendrix closed unexpectedly.";
  } else if (relaunch == ReopenReason::Relaunched) {
    target.pane_notices[agent.id] = "Reopened after the update.";
  } else {
    target.pane_notices.erase(agent.id);
  }

  {
    auto& b = pane_builds();
    std::lock_guard lock(b.mu);
    if (b.builds.count(agent.id)) return std::nullopt;
    b.builds.emplace(agent.id, PaneBuild{});
  }
  auto started = build_pane_off_thread(BuildJob{agent, std::move(spec), style, transcript_detail,
                                                CoreAddress{*target.base_url, target.control_token.value_or("")},
                                                target.wake});
  if (!started) forget_pane_build(agent.id);  // the next start fetches a new launch spec
  return std::nullopt;
}

// ---- start order -----------------------------------------------------------

void order_pane_starts(std::vector<std::string>& ids, const std::optional<std::string>& selected_workspace,
                       const model::AppState& state) {
  auto group = [&](const std::string& id) {
    if (!selected_workspace) return 1;
    for (const auto& a : state.agents) {
      if (a.id == id) return a.workspace_id == *selected_workspace ? 0 : 1;
    }
    return 1;
  };
  std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
    const int ga = group(a), gb = group(b);
    if (ga != gb) return ga < gb;
    return a < b;  // std::string compares bytes as unsigned, a prefix first
  });
}

}  // namespace browser
