#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "util/channel.hpp"

// Agent panes as the rest of the process reaches them: the per-agent inject
// handle and its activity tracker, the process-wide pane registry and pane
// lifecycle queue, the pane's write fault, and the inject worker that types
// messages into a terminal once it is calm.
namespace agent_pty {

using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Time as panes and their threads see it; tests install a manual one so that
// no test sleeps through a calm gate or a quiet window.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual WallTime wall_now() const = 0;
  virtual void sleep(Duration d) const = 0;
};
using ClockPtr = std::shared_ptr<const Clock>;

// The real clocks.
ClockPtr system_clock();

enum class Activity : std::uint8_t { Offline = 0, Waiting = 1, Working = 2, Finished = 3 };

// "offline", "waiting", "working", "finished".
const char* activity_name(Activity a);

// One item of a terminal pane's inject channel.
struct InjectMsg {
  enum class Kind { Line, Block, Raw, Urgent };
  Kind kind = Kind::Line;
  std::string data;
  // Urgent only: bytes sent right after the Enter.
  std::optional<std::string> steer;
};

using TerminalChannel = util::channel::Channel<InjectMsg>;
using PromptChannel = util::channel::Channel<std::string>;
// Byte vectors the inject worker hands to the pane pump (or a test).
using OutputChannel = util::channel::Channel<std::string>;

// Where a handle's messages go: a terminal pane's inject worker or a
// structured pane's prompt channel. The receiving side closes the channel
// when it ends, after which sends are refused.
struct TerminalEndpoint {
  std::shared_ptr<TerminalChannel> sender;
};
struct StructuredEndpoint {
  std::shared_ptr<PromptChannel> sender;
};
using InjectEndpoint = std::variant<TerminalEndpoint, StructuredEndpoint>;

// The two ends of a new inject channel. The channel closes once the last
// copy of the sending end is gone, so the worker sees "no senders left".
struct InjectChannelEnds {
  std::shared_ptr<TerminalChannel> sender;
  std::shared_ptr<TerminalChannel> receiver;
};
InjectChannelEnds make_inject_channel();

// A value shared between a pane, its handles and its threads; read and
// written under its own lock, one slot at a time.
template <typename T>
struct Shared {
  explicit Shared(T v = T{}) : value(std::move(v)) {}
  T get() const {
    std::lock_guard lock(mu);
    return value;
  }
  void set(T v) {
    std::lock_guard lock(mu);
    value = std::move(v);
  }
  mutable std::mutex mu;
  T value;
};

// A pane's activity and turn times. Each operation is one transition, run
// whole under the owner's lock with the instant read just before.
struct ActivityTracker {
  Instant turn_clock{};
  std::optional<Instant> completed_at;
  std::optional<Instant> burst_start;
  std::optional<Instant> last_chunk_at;
  std::optional<Instant> finished_at;
  std::uint32_t running_tools = 0;
  bool output_seen = false;
  bool cursor_shown = false;
  bool progress_busy = false;
  bool progress_idle = false;
  bool quiet_finish = true;
  bool completion_heuristic = true;
  Activity activity = Activity::Waiting;

  // Starting values of a terminal pane (quiet output ends a turn except for
  // engine "kimi-code"), a structured pane, and the test worker.
  static ActivityTracker for_terminal(Instant created, std::string_view engine);
  static ActivityTracker for_structured(Instant created);
  static ActivityTracker for_test_worker(Instant created);

  void set(Activity a);                          // T1 (and T15 with Offline)
  void ready();                                  // T2
  void turn_started(Instant now);                // T3
  void tool_started(Instant now);                // T4
  void tool_finished(Instant now);               // T5
  void turn_finished(Instant now);               // T6
  void submitted(Instant now);                   // T7, T8
  bool quiet_check(Instant now);                 // T9 when due; true when it applied
  void output(Instant now, bool cursor_visible); // T10 while working, T11 (burst rule) while finished
  void progress_busy_report(Instant now, bool cursor_visible);  // T12
  void progress_idle_report();                   // T13 (the frame's output follows through output())
  void interrupted();                            // T14
  void process_gone();                           // T15

 private:
  void clear_turn_marks();
  void tool_event(Instant now);
  void work_on_output(Instant now, bool cursor_visible);
};

using TrackerSlot = Shared<ActivityTracker>;

// T7/T8: a message is about to be typed, or the user submitted a line.
void mark_submitted_state(TrackerSlot& tracker, Instant now);

// The slots a pane shares with every copy of its handle.
struct PaneSlots {
  std::shared_ptr<TrackerSlot> tracker;
  std::shared_ptr<Shared<Instant>> last_output;
  std::shared_ptr<Shared<std::optional<WallTime>>> last_output_at;
  std::shared_ptr<Shared<std::optional<Instant>>> startup_ready_at;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<std::atomic<bool>> bracketed_paste;
  std::shared_ptr<Shared<std::optional<std::filesystem::path>>> live_cwd;
  std::shared_ptr<Shared<std::optional<std::string>>> title;

  // Fresh slots: the given tracker, last output at created, alive set,
  // everything else empty or clear.
  static PaneSlots make(ActivityTracker tracker, Instant created);
};

enum class BlockDelivery : std::uint8_t { AsBlock = 0, Flattened = 1, NotDelivered = 2 };

// How an urgent message can reach this agent's live turn.
struct UrgentMode {
  enum class Kind : std::uint8_t { ReadsMidTurn = 0, Steer = 1, InterruptFirst = 2, Unsupported = 3 };
  Kind kind = Kind::ReadsMidTurn;
  // Steer and InterruptFirst: the bytes; Unsupported: the reason.
  std::string data;
};

struct UrgentOutcome {
  enum class Kind : std::uint8_t {
    QueuedMidTurn = 0,
    QueuedWithSteer = 1,
    InterruptedThenQueued = 2,
    InterruptNeverQuieted = 3,
    NotDeliveredMidTurn = 4,
    NotAccepting = 5,
  };
  Kind kind = Kind::NotAccepting;
  std::string reason;  // NotDeliveredMidTurn only
  std::string describe() const;
  bool operator==(const UrgentOutcome&) const = default;
};

struct StreamLocation {
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> title;
};

// Grows whenever what readers of pane activity can see may have changed: a
// pane registered or removed, a tracker's activity or a pane's alive flag
// moved. Readers that keep results derived from activity compare it; code
// that changes a tracker under its own lock calls note_activity_changed.
std::uint64_t activity_version();
void note_activity_changed();

// Cheap-to-copy handle to one agent's pane; copies share channel and slots.
class AgentInjectHandle {
 public:
  // A handle with fresh slots (a terminal pane's starting tracker).
  AgentInjectHandle(InjectEndpoint endpoint, Instant created_at);
  AgentInjectHandle(InjectEndpoint endpoint, Instant created_at, PaneSlots slots, ClockPtr clock);

  // Flattens the text to one line and queues it; false when the receiving
  // side is gone.
  bool inject(std::string_view text) const;
  BlockDelivery inject_block(std::string_view text) const;
  bool inject_raw(std::string_view bytes) const;
  // Delivery outside the calm gate; may block the caller for up to 5 s.
  UrgentOutcome urgent_inject(const UrgentMode& mode, std::string_view text) const;

  Activity activity() const;
  void set_activity(Activity a) const;
  void mark_offline() const { set_activity(Activity::Offline); }
  void mark_waiting() const { set_activity(Activity::Waiting); }
  void mark_ready() const;
  void mark_turn_started() const;
  void note_tool_started() const;
  void note_tool_finished() const;
  void mark_turn_finished() const;

  void note_structured_output() const;
  void mark_startup_ready() const;
  std::optional<Instant> startup_ready_at() const;
  Instant last_output() const;
  std::optional<WallTime> last_output_at() const;
  void set_last_output(Instant at) const;
  void set_last_output_at(WallTime at) const;
  std::optional<Duration> completion_age() const;
  bool completion_is_heuristic() const;
  std::optional<std::filesystem::path> live_cwd() const;
  std::optional<std::string> title() const;

  bool alive() const { return slots_.alive->load(std::memory_order_acquire); }
  void set_alive(bool on) const {
    if (slots_.alive->exchange(on, std::memory_order_acq_rel) != on) note_activity_changed();
  }
  bool bracketed_paste() const { return slots_.bracketed_paste->load(std::memory_order_acquire); }

  Instant created_at() const { return created_at_; }
  const InjectEndpoint& endpoint() const { return endpoint_; }
  const PaneSlots& slots() const { return slots_; }
  const ClockPtr& clock() const { return clock_; }

 private:
  bool send_terminal(InjectMsg msg) const;
  bool send_prompt(std::string text) const;

  InjectEndpoint endpoint_;
  Instant created_at_;
  PaneSlots slots_;
  ClockPtr clock_;
};

// One line: CR LF and CR become LF, lines are joined with one space, and
// white space is trimmed at both ends.
std::string flatten_inject_line(std::string_view text);

// Drops control characters (C0 other than tab, and DEL) so that a message
// never acts as keystrokes in the terminal it is typed into.
std::string strip_controls(std::string_view text);

// The bytes typed for a line: without control characters, and between the
// bracketed-paste marks when bracketed is set.
std::string frame_inject_line(std::string_view line, bool bracketed);

// Agent id -> inject handle, one entry per agent (a newer one replaces the
// older). Holders copy a handle out and release the lock before using it;
// code holding this lock may take one slot lock, never the reverse.
class PaneRegistry {
 public:
  void insert(const std::string& agent_id, AgentInjectHandle handle);
  std::optional<AgentInjectHandle> get(const std::string& agent_id) const;
  // Removes the entry only when it is still the one created at that instant.
  void remove_if(const std::string& agent_id, Instant created_at);
  // Runs f on the entry (if any) under the registry lock.
  template <typename F>
  auto with(const std::string& agent_id, F f) const {
    std::lock_guard lock(mu_);
    auto it = panes_.find(agent_id);
    return f(it == panes_.end() ? nullptr : &it->second);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, AgentInjectHandle> panes_;
};

extern PaneRegistry PANE_REGISTRY;

// Registers a structured pane's handle (alive, waiting) and returns a copy.
AgentInjectHandle register_structured_pane(const std::string& agent_id, std::shared_ptr<PromptChannel> prompts);

void unregister_pane(const std::string& agent_id, Instant created_at);

std::optional<std::filesystem::path> stream_cwd(const std::string& agent_id);
StreamLocation stream_location(const std::string& agent_id);
// True for a terminal pane, false for a structured one, empty when none.
std::optional<bool> pane_is_raw_terminal(const std::string& agent_id);

// Start, stop and clean-restart requests from any thread, carried out in
// arrival order by the main window.
struct PaneLifecycleRequest {
  enum class Kind : std::uint8_t { Start = 0, Stop = 1, CleanRestart = 2 };
  Kind kind = Kind::Start;
  std::string agent_id;
  bool operator==(const PaneLifecycleRequest&) const = default;
};

class PaneLifecycleQueue {
 public:
  void push(PaneLifecycleRequest r);
  std::vector<PaneLifecycleRequest> drain();

 private:
  std::mutex mu_;
  std::vector<PaneLifecycleRequest> items_;
};

extern PaneLifecycleQueue PANE_LIFECYCLE_REQUESTS;

void enqueue_pane_lifecycle_request(PaneLifecycleRequest r);
void request_pane_start(const std::string& agent_id);
void request_pane_stop(const std::string& agent_id);
void request_clean_restart(const std::string& agent_id);
std::vector<PaneLifecycleRequest> drain_pane_lifecycle_requests();

// A terminal pane's first write failure, as a sentence for the user; copies
// share the text.
class PtyWriteFault {
 public:
  PtyWriteFault() : text_(std::make_shared<Shared<std::optional<std::string>>>()) {}
  // Keeps the first failure; context says what was being written.
  void record(std::string_view context, std::string_view error_message) const;
  std::optional<std::string> get() const { return text_->get(); }

 private:
  std::shared_ptr<Shared<std::optional<std::string>>> text_;
};

// Everything the inject worker runs with, fixed when it starts.
struct InjectWorkerArgs {
  std::shared_ptr<TerminalChannel> inbox;
  std::shared_ptr<OutputChannel> output;
  std::shared_ptr<TrackerSlot> tracker;
  std::shared_ptr<std::atomic<bool>> bracketed_paste;
  std::shared_ptr<Shared<std::optional<Instant>>> last_input_at;
  std::shared_ptr<Shared<Instant>> last_output;
  std::shared_ptr<Shared<std::optional<Instant>>> composing_since;
  Duration busy_wait_limit = std::chrono::seconds(10);
  Duration compose_wait_limit = std::chrono::seconds(120);
  std::optional<std::string> steer_key;
  std::optional<std::string> confirm_key;
  ClockPtr clock;
};

// The follow-up keys of an engine: steer key (Ctrl+S for "kimi-code") and
// confirm key (CR for "codex", Ctrl+S for "kimi-code").
std::pair<std::optional<std::string>, std::optional<std::string>> engine_inject_keys(std::string_view engine);

// Runs the worker on the calling thread until the inject channel has no
// senders left or the output refuses a send; closes the inbox on the way
// out so that later sends are refused.
void run_inject_worker_with_steer(const InjectWorkerArgs& args);

// A new empty last-input slot and a last-output slot 60 s in the past.
std::pair<std::shared_ptr<Shared<std::optional<Instant>>>, std::shared_ptr<Shared<Instant>>> calm_stamps(
    const Clock& clock);

// Starts a pane thread (named, panics reported); the error says why it
// could not start.
using ThreadStarter = std::function<tl::expected<void, std::string>(std::string name, std::function<void()> body)>;
tl::expected<void, std::string> start_pane_thread(std::string name, std::function<void()> body);
// Replaces how pane threads start (tests make it fail); returns the old one.
ThreadStarter set_thread_starter(ThreadStarter starter);

// A test worker writing into out; its handle is not registered. When its
// thread cannot start, the handle refuses every send.
AgentInjectHandle mock_inject_worker(std::shared_ptr<OutputChannel> out, ClockPtr clock = system_clock());

}  // namespace agent_pty
