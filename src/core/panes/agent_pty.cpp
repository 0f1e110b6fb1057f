#include "panes/agent_pty.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "panic.hpp"
#include "util/utf8.hpp"

namespace agent_pty {

const char* activity_name(Activity a) {
  switch (a) {
    case Activity::Offline: return "offline";
    case Activity::Waiting: return "waiting";
    case Activity::Working: return "working";
    case Activity::Finished: return "finished";
  }
  return "offline";
}

using namespace std::chrono_literals;

namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep(Duration d) const override { std::this_thread::sleep_for(d); }
};

constexpr Duration INPUT_CALM = 2500ms;
constexpr Duration OUTPUT_CALM = 250ms;
constexpr Duration GATE_POLL = 50ms;
constexpr Duration ENTER_PAUSE = 350ms;
constexpr Duration URGENT_QUIET_WAIT = 5s;
constexpr Duration FINISH_GRACE = 2s;
constexpr Duration BURST_GAP = 1s;
constexpr Duration BURST_MIN = 250ms;
constexpr Duration TOOL_QUIET = 900s;
constexpr Duration TURN_QUIET = 8s;
constexpr Duration PROGRESS_QUIET = 700ms;

constexpr std::string_view PASTE_START = "\x1b[200~";
constexpr std::string_view PASTE_END = "\x1b[201~";

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

}  // namespace

namespace {
std::atomic<std::uint64_t> g_activity_version{0};
}  // namespace

void note_activity_changed() { g_activity_version.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t activity_version() { return g_activity_version.load(std::memory_order_acquire); }

ClockPtr system_clock() {
  static const ClockPtr clock = std::make_shared<SystemClock>();
  return clock;
}

InjectChannelEnds make_inject_channel() {
  // The senders share a guard that closes the channel when the last of them
  // is gone; the receiver holds the channel itself.
  struct SenderGuard {
    explicit SenderGuard(std::shared_ptr<TerminalChannel> c) : channel(std::move(c)) {}
    SenderGuard(const SenderGuard&) = delete;
    SenderGuard& operator=(const SenderGuard&) = delete;
    ~SenderGuard() { channel->close(); }
    std::shared_ptr<TerminalChannel> channel;
  };
  auto channel = std::make_shared<TerminalChannel>();
  auto guard = std::make_shared<SenderGuard>(channel);
  std::shared_ptr<TerminalChannel> sender(guard, guard->channel.get());
  return {std::move(sender), std::move(channel)};
}

// ---- activity tracker ------------------------------------------------------

ActivityTracker ActivityTracker::for_terminal(Instant created, std::string_view engine) {
  ActivityTracker t;
  t.turn_clock = created;
  t.quiet_finish = engine != "kimi-code";
  return t;
}

ActivityTracker ActivityTracker::for_structured(Instant created) {
  ActivityTracker t;
  t.turn_clock = created;
  t.quiet_finish = false;
  return t;
}

ActivityTracker ActivityTracker::for_test_worker(Instant created) {
  ActivityTracker t;
  t.turn_clock = created;
  return t;
}

void ActivityTracker::clear_turn_marks() {
  completed_at.reset();
  burst_start.reset();
  last_chunk_at.reset();
  finished_at.reset();
  running_tools = 0;
}

void ActivityTracker::set(Activity a) {
  activity = a;
  clear_turn_marks();
}

void ActivityTracker::ready() {
  if (activity != Activity::Offline && activity != Activity::Waiting) return;
  set(Activity::Waiting);
}

void ActivityTracker::turn_started(Instant now) {
  if (activity != Activity::Working) running_tools = 0;
  turn_clock = now;
  output_seen = cursor_shown = progress_busy = progress_idle = false;
  completed_at.reset();
  burst_start.reset();
  last_chunk_at.reset();
  finished_at.reset();
  activity = Activity::Working;
}

void ActivityTracker::tool_event(Instant now) {
  activity = Activity::Working;
  output_seen = true;
  turn_clock = now;
  completed_at.reset();
  burst_start.reset();
  last_chunk_at.reset();
  finished_at.reset();
}

void ActivityTracker::tool_started(Instant now) {
  if (activity == Activity::Offline) return;
  if (running_tools < std::numeric_limits<std::uint32_t>::max()) ++running_tools;
  tool_event(now);
}

void ActivityTracker::tool_finished(Instant now) {
  if (activity == Activity::Offline) return;
  if (running_tools > 0) --running_tools;
  tool_event(now);
}

void ActivityTracker::turn_finished(Instant now) {
  if (activity == Activity::Offline) return;
  completed_at = now;
  finished_at = now;
  running_tools = 0;
  burst_start.reset();
  last_chunk_at.reset();
  completion_heuristic = false;
  activity = Activity::Finished;
}

void ActivityTracker::submitted(Instant now) {
  if (activity == Activity::Offline) return;
  if (activity != Activity::Working) {
    output_seen = progress_busy = progress_idle = false;
    running_tools = 0;
    activity = Activity::Working;
  }
  turn_clock = now;
  cursor_shown = false;
  completed_at.reset();
  burst_start.reset();
  last_chunk_at.reset();
}

bool ActivityTracker::quiet_check(Instant now) {
  if (activity != Activity::Working || !output_seen) return false;
  Duration threshold = running_tools > 0 ? TOOL_QUIET : quiet_finish ? TURN_QUIET : PROGRESS_QUIET;
  if (now - turn_clock < threshold) return false;
  if (!quiet_finish && !(progress_idle && cursor_shown)) return false;
  completed_at = now;
  completion_heuristic = true;
  activity = Activity::Finished;
  finished_at.reset();
  running_tools = 0;
  burst_start.reset();
  last_chunk_at.reset();
  return true;
}

void ActivityTracker::output(Instant now, bool cursor_visible) {
  if (activity == Activity::Working) {
    output_seen = true;
    turn_clock = now;
    cursor_shown = cursor_visible;
    return;
  }
  if (activity != Activity::Finished) return;
  // A finished pane works again only on output that keeps coming for a
  // quarter of a second with no gap over a second.
  if (cursor_visible) cursor_shown = true;
  if (finished_at && now - *finished_at < FINISH_GRACE) return;
  if (!quiet_finish && cursor_visible) return;
  if (!last_chunk_at || now - *last_chunk_at > BURST_GAP) burst_start = now;
  last_chunk_at = now;
  if (now - *burst_start >= BURST_MIN) work_on_output(now, cursor_visible);
}

void ActivityTracker::progress_busy_report(Instant now, bool cursor_visible) {
  progress_busy = true;
  progress_idle = false;
  if (activity == Activity::Offline) return;
  work_on_output(now, cursor_visible);
}

void ActivityTracker::work_on_output(Instant now, bool cursor_visible) {
  activity = Activity::Working;
  completed_at.reset();
  burst_start.reset();
  last_chunk_at.reset();
  output_seen = true;
  turn_clock = now;
  cursor_shown = cursor_visible;
}

void ActivityTracker::progress_idle_report() {
  if (progress_busy) progress_idle = true;
}

void ActivityTracker::interrupted() {
  if (activity == Activity::Working) running_tools = 0;
}

void ActivityTracker::process_gone() { set(Activity::Offline); }

void mark_submitted_state(TrackerSlot& tracker, Instant now) {
  std::lock_guard lock(tracker.mu);
  const Activity before = tracker.value.activity;
  tracker.value.submitted(now);
  if (tracker.value.activity != before) note_activity_changed();
}

PaneSlots PaneSlots::make(ActivityTracker tracker, Instant created) {
  PaneSlots s;
  s.tracker = std::make_shared<TrackerSlot>(std::move(tracker));
  s.last_output = std::make_shared<Shared<Instant>>(created);
  s.last_output_at = std::make_shared<Shared<std::optional<WallTime>>>();
  s.startup_ready_at = std::make_shared<Shared<std::optional<Instant>>>();
  s.alive = std::make_shared<std::atomic<bool>>(true);
  s.bracketed_paste = std::make_shared<std::atomic<bool>>(false);
  s.live_cwd = std::make_shared<Shared<std::optional<std::filesystem::path>>>();
  s.title = std::make_shared<Shared<std::optional<std::string>>>();
  return s;
}

// ---- handle ----------------------------------------------------------------

std::string UrgentOutcome::describe() const {
  switch (kind) {
    case Kind::QueuedMidTurn:
      return "queued for immediate mid-turn delivery (skips the calm gate; this CLI reads messages while it works)";
    case Kind::QueuedWithSteer:
      return "queued for immediate delivery into the live turn (skips the calm gate; steer splice follows the text)";
    case Kind::InterruptedThenQueued:
      return "current output interrupted; pane quieted; message queued for prompt normal delivery";
    case Kind::InterruptNeverQuieted: return "interrupt sent; pane never quieted; message queued normally";
    case Kind::NotDeliveredMidTurn: return "not delivered mid-turn \u2014 " + reason;
    case Kind::NotAccepting:
      return "not delivered: the agent's pane is not accepting input (restarting or dead)";
  }
  return {};
}

AgentInjectHandle::AgentInjectHandle(InjectEndpoint endpoint, Instant created_at)
    : AgentInjectHandle(std::move(endpoint), created_at,
                        PaneSlots::make(ActivityTracker::for_terminal(created_at, ""), created_at), system_clock()) {}

AgentInjectHandle::AgentInjectHandle(InjectEndpoint endpoint, Instant created_at, PaneSlots slots, ClockPtr clock)
    : endpoint_(std::move(endpoint)),
      created_at_(created_at),
      slots_(std::move(slots)),
      clock_(clock ? std::move(clock) : system_clock()) {}

bool AgentInjectHandle::send_terminal(InjectMsg msg) const {
  const auto* t = std::get_if<TerminalEndpoint>(&endpoint_);
  return t && t->sender && t->sender->send(std::move(msg));
}

bool AgentInjectHandle::send_prompt(std::string text) const {
  const auto* s = std::get_if<StructuredEndpoint>(&endpoint_);
  return s && s->sender && s->sender->send(std::move(text));
}

bool AgentInjectHandle::inject(std::string_view text) const {
  std::string line = flatten_inject_line(text);
  if (std::holds_alternative<TerminalEndpoint>(endpoint_))
    return send_terminal(InjectMsg{InjectMsg::Kind::Line, std::move(line), std::nullopt});
  return send_prompt(std::move(line));
}

BlockDelivery AgentInjectHandle::inject_block(std::string_view text) const {
  if (std::holds_alternative<TerminalEndpoint>(endpoint_)) {
    if (!send_terminal(InjectMsg{InjectMsg::Kind::Block, std::string(text), std::nullopt}))
      return BlockDelivery::NotDelivered;
    return bracketed_paste() ? BlockDelivery::AsBlock : BlockDelivery::Flattened;
  }
  return send_prompt(std::string(text)) ? BlockDelivery::AsBlock : BlockDelivery::NotDelivered;
}

bool AgentInjectHandle::inject_raw(std::string_view bytes) const {
  return send_terminal(InjectMsg{InjectMsg::Kind::Raw, std::string(bytes), std::nullopt});
}

UrgentOutcome AgentInjectHandle::urgent_inject(const UrgentMode& mode, std::string_view text) const {
  using K = UrgentOutcome::Kind;
  const UrgentOutcome refused{K::NotAccepting, {}};
  std::string line = flatten_inject_line(text);
  if (std::holds_alternative<StructuredEndpoint>(endpoint_)) {
    if (!send_prompt(std::move(line))) return refused;
    return {K::NotDeliveredMidTurn, "this structured adapter queued the message for the next prompt boundary"};
  }
  switch (mode.kind) {
    case UrgentMode::Kind::ReadsMidTurn:
      return send_terminal(InjectMsg{InjectMsg::Kind::Urgent, std::move(line), std::nullopt})
                 ? UrgentOutcome{K::QueuedMidTurn, {}}
                 : refused;
    case UrgentMode::Kind::Steer:
      return send_terminal(InjectMsg{InjectMsg::Kind::Urgent, std::move(line), mode.data})
                 ? UrgentOutcome{K::QueuedWithSteer, {}}
                 : refused;
    case UrgentMode::Kind::InterruptFirst: {
      if (!inject_raw(mode.data)) return refused;
      const Instant deadline = clock_->now() + URGENT_QUIET_WAIT;
      for (;;) {
        if (activity() != Activity::Working) return inject(text) ? UrgentOutcome{K::InterruptedThenQueued, {}} : refused;
        if (clock_->now() >= deadline) return inject(text) ? UrgentOutcome{K::InterruptNeverQuieted, {}} : refused;
        clock_->sleep(GATE_POLL);
      }
    }
    case UrgentMode::Kind::Unsupported:
      return inject(text) ? UrgentOutcome{K::NotDeliveredMidTurn, mode.data} : refused;
  }
  return refused;
}

Activity AgentInjectHandle::activity() const {
  std::lock_guard lock(slots_.tracker->mu);
  return slots_.tracker->value.activity;
}

namespace {
template <typename F>
void with_tracker(const PaneSlots& slots, F f) {
  std::lock_guard lock(slots.tracker->mu);
  const Activity before = slots.tracker->value.activity;
  f(slots.tracker->value);
  if (slots.tracker->value.activity != before) note_activity_changed();
}
}  // namespace

void AgentInjectHandle::set_activity(Activity a) const {
  with_tracker(slots_, [&](ActivityTracker& t) { t.set(a); });
}

void AgentInjectHandle::mark_ready() const {
  with_tracker(slots_, [](ActivityTracker& t) { t.ready(); });
}

namespace {
// One timed transition: the instant is read before the tracker is locked.
void apply_at_now(const PaneSlots& slots, const Clock& clock, void (ActivityTracker::*op)(Instant)) {
  Instant now = clock.now();
  with_tracker(slots, [&](ActivityTracker& t) { (t.*op)(now); });
}
}  // namespace

void AgentInjectHandle::mark_turn_started() const { apply_at_now(slots_, *clock_, &ActivityTracker::turn_started); }
void AgentInjectHandle::note_tool_started() const { apply_at_now(slots_, *clock_, &ActivityTracker::tool_started); }
void AgentInjectHandle::note_tool_finished() const { apply_at_now(slots_, *clock_, &ActivityTracker::tool_finished); }
void AgentInjectHandle::mark_turn_finished() const { apply_at_now(slots_, *clock_, &ActivityTracker::turn_finished); }

void AgentInjectHandle::note_structured_output() const {
  slots_.last_output->set(clock_->now());
  slots_.last_output_at->set(clock_->wall_now());
  mark_startup_ready();
}

void AgentInjectHandle::mark_startup_ready() const {
  Instant now = clock_->now();
  std::lock_guard lock(slots_.startup_ready_at->mu);
  if (!slots_.startup_ready_at->value) slots_.startup_ready_at->value = now;
}

std::optional<Instant> AgentInjectHandle::startup_ready_at() const { return slots_.startup_ready_at->get(); }
Instant AgentInjectHandle::last_output() const { return slots_.last_output->get(); }
std::optional<WallTime> AgentInjectHandle::last_output_at() const { return slots_.last_output_at->get(); }
void AgentInjectHandle::set_last_output(Instant at) const { slots_.last_output->set(at); }
void AgentInjectHandle::set_last_output_at(WallTime at) const { slots_.last_output_at->set(at); }

std::optional<Duration> AgentInjectHandle::completion_age() const {
  Instant now = clock_->now();
  std::optional<Instant> done;
  with_tracker(slots_, [&](ActivityTracker& t) { done = t.completed_at; });
  if (!done) return std::nullopt;
  return std::max(Duration::zero(), now - *done);
}

bool AgentInjectHandle::completion_is_heuristic() const {
  bool heuristic = false;
  with_tracker(slots_, [&](ActivityTracker& t) { heuristic = t.quiet_finish && t.completion_heuristic; });
  return heuristic;
}

std::optional<std::filesystem::path> AgentInjectHandle::live_cwd() const { return slots_.live_cwd->get(); }
std::optional<std::string> AgentInjectHandle::title() const { return slots_.title->get(); }

// ---- text framing ----------------------------------------------------------

std::string flatten_inject_line(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      unified += ' ';
    } else if (c == '\n') {
      unified += ' ';
    } else {
      unified += c;
    }
  }
  std::string valid = util::utf8::valid(unified) ? unified : util::utf8::lossy(unified);
  return std::string(util::utf8::trim(valid));
}

std::string strip_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!is_control(static_cast<unsigned char>(c))) out += c;
  return out;
}

std::string frame_inject_line(std::string_view line, bool bracketed) {
  std::string clean = strip_controls(line);
  if (!bracketed) return clean;
  return std::string(PASTE_START) + clean + std::string(PASTE_END);
}

namespace {

// A block for a bracketed-paste terminal: each line break one CR, every
// other control character dropped.
std::string frame_block(std::string_view text) {
  std::string out(PASTE_START);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\r';
    } else if (c == '\n') {
      out += '\r';
    } else if (!is_control(c)) {
      out += static_cast<char>(c);
    }
  }
  out += PASTE_END;
  return out;
}

}  // namespace

// ---- registry and lifecycle queue -----------------------------------------

PaneRegistry PANE_REGISTRY;
PaneLifecycleQueue PANE_LIFECYCLE_REQUESTS;

void PaneRegistry::insert(const std::string& agent_id, AgentInjectHandle handle) {
  std::optional<AgentInjectHandle> replaced;
  {
    std::lock_guard lock(mu_);
    auto it = panes_.find(agent_id);
    if (it != panes_.end()) {
      replaced = std::move(it->second);
      it->second = std::move(handle);
    } else {
      panes_.emplace(agent_id, std::move(handle));
    }
  }
  note_activity_changed();
  // The replaced handle (maybe the last sender of an old pane's channel) is
  // dropped outside the lock.
}

std::optional<AgentInjectHandle> PaneRegistry::get(const std::string& agent_id) const {
  std::lock_guard lock(mu_);
  auto it = panes_.find(agent_id);
  if (it == panes_.end()) return std::nullopt;
  return it->second;
}

void PaneRegistry::remove_if(const std::string& agent_id, Instant created_at) {
  std::optional<AgentInjectHandle> removed;
  std::lock_guard lock(mu_);
  auto it = panes_.find(agent_id);
  if (it != panes_.end() && it->second.created_at() == created_at) {
    removed = std::move(it->second);
    panes_.erase(it);
    note_activity_changed();
  }
}

AgentInjectHandle register_structured_pane(const std::string& agent_id, std::shared_ptr<PromptChannel> prompts) {
  auto clock = system_clock();
  Instant now = clock->now();
  AgentInjectHandle handle(StructuredEndpoint{std::move(prompts)}, now,
                           PaneSlots::make(ActivityTracker::for_structured(now), now), clock);
  PANE_REGISTRY.insert(agent_id, handle);
  return handle;
}

void unregister_pane(const std::string& agent_id, Instant created_at) { PANE_REGISTRY.remove_if(agent_id, created_at); }

std::optional<std::filesystem::path> stream_cwd(const std::string& agent_id) {
  return PANE_REGISTRY.with(agent_id, [](const AgentInjectHandle* h) {
    return h ? h->live_cwd() : std::optional<std::filesystem::path>{};
  });
}

StreamLocation stream_location(const std::string& agent_id) {
  return PANE_REGISTRY.with(agent_id, [](const AgentInjectHandle* h) {
    return h ? StreamLocation{h->live_cwd(), h->title()} : StreamLocation{};
  });
}

std::optional<bool> pane_is_raw_terminal(const std::string& agent_id) {
  return PANE_REGISTRY.with(agent_id, [](const AgentInjectHandle* h) -> std::optional<bool> {
    if (!h) return std::nullopt;
    return std::holds_alternative<TerminalEndpoint>(h->endpoint());
  });
}

void PaneLifecycleQueue::push(PaneLifecycleRequest r) {
  std::lock_guard lock(mu_);
  items_.push_back(std::move(r));
}

std::vector<PaneLifecycleRequest> PaneLifecycleQueue::drain() {
  std::vector<PaneLifecycleRequest> out;
  std::lock_guard lock(mu_);
  out.swap(items_);
  return out;
}

void enqueue_pane_lifecycle_request(PaneLifecycleRequest r) { PANE_LIFECYCLE_REQUESTS.push(std::move(r)); }
void request_pane_start(const std::string& agent_id) {
  enqueue_pane_lifecycle_request({PaneLifecycleRequest::Kind::Start, agent_id});
}
void request_pane_stop(const std::string& agent_id) {
  enqueue_pane_lifecycle_request({PaneLifecycleRequest::Kind::Stop, agent_id});
}
void request_clean_restart(const std::string& agent_id) {
  enqueue_pane_lifecycle_request({PaneLifecycleRequest::Kind::CleanRestart, agent_id});
}
std::vector<PaneLifecycleRequest> drain_pane_lifecycle_requests() { return PANE_LIFECYCLE_REQUESTS.drain(); }

void PtyWriteFault::record(std::string_view context, std::string_view error_message) const {
  std::lock_guard lock(text_->mu);
  if (text_->value) return;
  text_->value = fmt::format(
      "This pane's terminal stopped accepting writes ({} failed: {}). The CLI cannot receive input until this agent "
      "is restarted.",
      context, error_message);
}

// ---- inject worker ---------------------------------------------------------

std::pair<std::optional<std::string>, std::optional<std::string>> engine_inject_keys(std::string_view engine) {
  if (engine == "kimi-code") return {std::string("\x13"), std::string("\x13")};
  if (engine == "codex") return {std::nullopt, std::string("\r")};
  return {std::nullopt, std::nullopt};
}

namespace {

// Waits until no keystroke for 2.5 s and no output for 250 ms (at most the
// busy limit), and while the user's unsubmitted line is younger than the
// compose limit.
void wait_for_calm(const InjectWorkerArgs& a) {
  const Instant start = a.clock->now();
  for (;;) {
    const Instant now = a.clock->now();
    std::optional<Instant> input;
    Instant output;
    {
      std::lock_guard input_lock(a.last_input_at->mu);
      input = a.last_input_at->value;
      output = a.last_output->get();
    }
    bool busy = (input && now - *input < INPUT_CALM) || now - output < OUTPUT_CALM;
    std::optional<Instant> composing = a.composing_since->get();
    bool composing_young = composing && now - *composing < a.compose_wait_limit;
    bool waiting_for_calm = busy && now - start < a.busy_wait_limit;
    if (!waiting_for_calm && !composing_young) return;
    a.clock->sleep(GATE_POLL);
  }
}

bool deliver_calm(const InjectWorkerArgs& a, const InjectMsg& msg) {
  wait_for_calm(a);
  mark_submitted_state(*a.tracker, a.clock->now());
  const bool bracketed = a.bracketed_paste->load(std::memory_order_acquire);
  std::string bytes;
  if (msg.kind == InjectMsg::Kind::Block)
    bytes = bracketed ? frame_block(msg.data) : frame_inject_line(flatten_inject_line(msg.data), false);
  else
    bytes = frame_inject_line(msg.data, bracketed);
  if (!a.output->send(std::move(bytes))) return false;
  a.clock->sleep(ENTER_PAUSE);
  if (!a.output->send("\r")) return false;
  if (a.confirm_key && !a.composing_since->get()) {
    a.clock->sleep(ENTER_PAUSE);
    if (!a.output->send(*a.confirm_key)) return false;
  }
  if (a.inbox->size() > 0) return true;
  if (a.steer_key && !a.composing_since->get()) return a.output->send(*a.steer_key);
  return true;
}

bool deliver_urgent(const InjectWorkerArgs& a, const InjectMsg& msg) {
  mark_submitted_state(*a.tracker, a.clock->now());
  if (!a.output->send(frame_inject_line(msg.data, a.bracketed_paste->load(std::memory_order_acquire)))) return false;
  a.clock->sleep(ENTER_PAUSE);
  if (!a.output->send("\r")) return false;
  if (msg.steer) return a.output->send(*msg.steer);
  return true;
}

}  // namespace

void run_inject_worker_with_steer(const InjectWorkerArgs& args) {
  for (;;) {
    std::optional<InjectMsg> msg = args.inbox->recv();
    if (!msg) break;
    bool ok = true;
    switch (msg->kind) {
      case InjectMsg::Kind::Line:
      case InjectMsg::Kind::Block: ok = deliver_calm(args, *msg); break;
      case InjectMsg::Kind::Raw: ok = args.output->send(std::move(msg->data)); break;
      case InjectMsg::Kind::Urgent: ok = deliver_urgent(args, *msg); break;
    }
    if (!ok) break;
  }
  args.inbox->close();
}

std::pair<std::shared_ptr<Shared<std::optional<Instant>>>, std::shared_ptr<Shared<Instant>>> calm_stamps(
    const Clock& clock) {
  const Instant now = clock.now();
  const Instant past = now.time_since_epoch() >= 60s ? now - 60s : now;
  return {std::make_shared<Shared<std::optional<Instant>>>(), std::make_shared<Shared<Instant>>(past)};
}

namespace {

tl::expected<void, std::string> start_guarded(std::string name, std::function<void()> body) {
  try {
    panic::guarded_thread(std::move(name), std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

struct StarterSlot {
  std::mutex mu;
  ThreadStarter starter = start_guarded;
};

StarterSlot& starter_slot() {
  static StarterSlot slot;
  return slot;
}

}  // namespace

tl::expected<void, std::string> start_pane_thread(std::string name, std::function<void()> body) {
  ThreadStarter starter;
  {
    std::lock_guard lock(starter_slot().mu);
    starter = starter_slot().starter;
  }
  return starter(std::move(name), std::move(body));
}

ThreadStarter set_thread_starter(ThreadStarter starter) {
  std::lock_guard lock(starter_slot().mu);
  std::swap(starter_slot().starter, starter);
  return starter;
}

AgentInjectHandle mock_inject_worker(std::shared_ptr<OutputChannel> out, ClockPtr clock) {
  if (!clock) clock = system_clock();
  const Instant now = clock->now();
  auto ends = make_inject_channel();
  PaneSlots slots = PaneSlots::make(ActivityTracker::for_test_worker(now), now);
  slots.startup_ready_at->set(now);
  auto [last_input_at, last_output] = calm_stamps(*clock);
  InjectWorkerArgs args{ends.receiver,
                        std::move(out),
                        slots.tracker,
                        slots.bracketed_paste,
                        std::move(last_input_at),
                        std::move(last_output),
                        std::make_shared<Shared<std::optional<Instant>>>(),
                        10s,
                        120s,
                        std::nullopt,
                        std::nullopt,
                        clock};
  auto started = start_pane_thread("inject-mock", [args] { run_inject_worker_with_steer(args); });
  if (!started) {
    spdlog::warn("test inject worker did not start error={}", started.error());
    ends.receiver->close();
  }
  return AgentInjectHandle(TerminalEndpoint{std::move(ends.sender)}, now, std::move(slots), std::move(clock));
}

}  // namespace agent_pty
