#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "sjson/codec.hpp"
#include "sjson/tagged.hpp"

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

// Prompt schedules: the stored records in the core state's "schedules" map,
// their cadence in local time, the store operations the Schedules panel and
// the runner share, the runner thread and its precheck command.
namespace core::schedule {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------- records

struct EveryHours {
  std::uint32_t hours = 1;
  static const sjson::RecordDef<EveryHours>& json_record();
  bool operator==(const EveryHours&) const = default;
};
struct DailyAt {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  static const sjson::RecordDef<DailyAt>& json_record();
  bool operator==(const DailyAt&) const = default;
};
// weekday: 0 = Monday .. 6 = Sunday.
struct WeeklyAt {
  std::uint32_t weekday = 0;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  static const sjson::RecordDef<WeeklyAt>& json_record();
  bool operator==(const WeeklyAt&) const = default;
};

using SpecVariant = std::variant<EveryHours, DailyAt, WeeklyAt>;

// The cadence, stored tagged by "kind". Stored values outside the bounds
// are kept as they are; every reader clamps them.
struct ScheduleSpec : SpecVariant {
  using SpecVariant::SpecVariant;
  ScheduleSpec() : SpecVariant(EveryHours{}) {}
  ScheduleSpec sanitized() const;
  std::string summary() const;
  bool operator==(const ScheduleSpec& o) const {
    return static_cast<const SpecVariant&>(*this) == static_cast<const SpecVariant&>(o);
  }
};

enum class OverlapPolicy { Skip, Queue };
enum class Outcome { Completed, Failed, SkippedPrecheck, SkippedOverlap, SkippedMissed };

struct RunRecord {
  double started_at = 0;
  double ended_at = 0;
  Outcome outcome = Outcome::Completed;
  std::string agent_id;
  std::string agent_name;
  std::string tail;

  RunRecord with_tail(std::string_view text) const;
  static const sjson::RecordDef<RunRecord>& json_record();
  bool operator==(const RunRecord&) const = default;
};

inline constexpr std::size_t HISTORY_CAP = 50;
inline constexpr std::size_t SCHEDULE_CAP = 50;

struct Schedule {
  std::string id;
  std::string name;
  bool enabled = false;
  ScheduleSpec spec;
  std::string workspace_id;
  std::string agent_id;
  std::string prompt;
  std::string precheck;
  OverlapPolicy overlap = OverlapPolicy::Skip;
  double next_fire_at = 0;
  bool queued = false;
  double deferred_at = 0;
  double created_at = 0;
  std::vector<RunRecord> history;

  // Appends; the newest 50 stay.
  void push_history(RunRecord r);
  static const sjson::RecordDef<Schedule>& json_record();
  bool operator==(const Schedule&) const = default;
};

// A list row, built without decoding the history.
struct ScheduleSummary {
  std::string id;
  std::string name;
  ScheduleSpec spec;
  double next_fire_at = 0;
  std::size_t run_count = 0;
  bool enabled = false;
  bool queued = false;
  std::optional<Outcome> last_outcome;
};

sjson::Result<Schedule> decode(const Json& value);
Json encode(const Schedule& s);

// Scrubbed of secrets, one line, trimmed, at most the last 400 characters
// behind a leading "…".
std::string redact_tail(std::string_view text);

// ---------------------------------------------------------------- cadence

using Moment = std::chrono::system_clock::time_point;

struct LocalDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  bool operator==(const LocalDate&) const = default;
};

// The first due moment strictly later than `after`, in local time.
std::optional<Moment> next_fire(const ScheduleSpec& spec, Moment after);
// The moment the local clock shows date hour:minute:00; the earlier one in a
// repeated hour, the first existing minute after a skipped one.
std::optional<Moment> at_time(LocalDate date, int hour, int minute);
LocalDate local_date_of(Moment m);
// Unix time in whole seconds (fraction dropped).
double to_epoch(Moment m);
Moment from_epoch(double secs);
// System time as Unix seconds with fraction; 0 before 1970.
double now_secs();
// "05 Mar 14:07" or "05 Mar 2:07 PM" by the clock-format switch; "" when
// out of the calendar's range.
std::string stamp_label(double secs);
std::string countdown_label(double next, double now);
// 8 lower-case hex digits from a fresh random version-4 UUID.
std::string hex8();

// ---------------------------------------------------------------- store operations

struct NewSchedule {
  std::string name;
  std::string workspace_id;
  std::string agent_id;
  std::string prompt;
  std::string precheck;
  ScheduleSpec spec;
  OverlapPolicy overlap = OverlapPolicy::Skip;
};

// Keeps the newest handle the core attached.
void attach_store(const store::Store& store);
std::optional<store::Store> attached_store();

struct WithinResult {
  bool ok = false;
  std::string text;  // the trimmed text, or the message
};
WithinResult within(std::string_view text, std::size_t max, std::string_view label);

struct CreateResult {
  std::optional<std::string> id;
  std::string message;  // when no id
};
CreateResult create(const store::Store& store, const NewSchedule& fresh, Moment now);
bool set_enabled(const store::Store& store, const std::string& id, bool on, Moment now);
// Removes the record with its history (`delete` is taken by the language).
bool delete_schedule(const store::Store& store, const std::string& id);
void request_run_now(const std::string& id);
std::vector<std::string> pending_run_now();
// Empties the run-now list and returns what it held (the runner's pass).
std::vector<std::string> take_run_now();
std::vector<Schedule> list(const store::Store& store);
std::vector<ScheduleSummary> list_summaries(const store::Store& store);
std::optional<Schedule> get(const store::Store& store, const std::string& id);
void put_locked(store::RawState& state, const Schedule& s);

std::size_t pending_for_schedule(const store::Store& store, const std::string& agent_id, const std::string& prefix);
std::string agent_cwd(const store::Store& store, const Schedule& s);
void set_task_line(const store::Store& store, const std::string& agent_id, const std::string& line);

// ---------------------------------------------------------------- precheck

struct PrecheckResult {
  std::string output;
  std::optional<std::string> start_error;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  bool passed() const { return !start_error && !timed_out && exit_code && *exit_code == 0; }
};

class PrecheckClaim {
 public:
  explicit PrecheckClaim(std::string id) : id_(std::move(id)) {}
  ~PrecheckClaim();
  PrecheckClaim(const PrecheckClaim&) = delete;
  PrecheckClaim& operator=(const PrecheckClaim&) = delete;
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

std::unique_ptr<PrecheckClaim> claim_precheck(const std::string& id);

inline constexpr std::chrono::milliseconds PRECHECK_LIMIT{60'000};
inline constexpr std::size_t PRECHECK_KEEP_BYTES = 65'536;

// Runs `sh -c command` in the folder (when it names a directory), standard
// input on the null device, its own process group, the first 64 KiB of each
// stream kept; the whole group is killed at the limit.
PrecheckResult run_precheck_command(const std::string& command, const std::string& folder,
                                    std::chrono::milliseconds limit = PRECHECK_LIMIT);
std::string precheck_reason(const PrecheckResult& r, std::chrono::milliseconds limit = PRECHECK_LIMIT);

// ---------------------------------------------------------------- runner

class RunControl {
 public:
  virtual ~RunControl() = default;
  virtual bool agent_busy(const std::string& agent_id) = 0;
  virtual PrecheckResult run_precheck(const std::string& command, const std::string& folder) = 0;
  virtual void start_pane(const std::string& agent_id) = 0;
};

class SystemRunControl : public RunControl {
 public:
  explicit SystemRunControl(std::chrono::milliseconds precheck_limit = PRECHECK_LIMIT) : limit_(precheck_limit) {}
  bool agent_busy(const std::string& agent_id) override;
  PrecheckResult run_precheck(const std::string& command, const std::string& folder) override;
  void start_pane(const std::string& agent_id) override;
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  std::chrono::milliseconds limit_;
};

// The runner's clock: wall time for due tests and records, monotonic time
// for pass spacing and the budget.
class RunnerClock {
 public:
  virtual ~RunnerClock() = default;
  virtual Moment wall_now() = 0;
  virtual std::chrono::steady_clock::time_point mono_now() = 0;
  // Sleeps until the deadline; returns early (false) when stop is set.
  virtual bool sleep_until(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop) = 0;
  // Wakes a sleep_until early (after stop was set).
  virtual void interrupt() {}
};
std::shared_ptr<RunnerClock> system_runner_clock();

struct RunnerConfig {
  std::chrono::milliseconds spacing{30'000};
  std::chrono::milliseconds budget{30'000};
  double missed_after_secs = 300;
  std::chrono::milliseconds precheck_limit = PRECHECK_LIMIT;
};

struct TickAction {
  enum class Kind { Delivered, Queued, Recorded, Deferred, Abandoned };
  Kind kind = Kind::Delivered;
  std::string id;
  std::optional<Outcome> outcome;  // Recorded only
  bool operator==(const TickAction&) const = default;
};

enum class QueuedChange { SetFalse, FollowEnabled, Keep };

struct CommitRequest {
  std::string id;
  std::optional<RunRecord> record;
  bool rearm = false;
  QueuedChange queued = QueuedChange::Keep;
  std::optional<double> deferred_at;
  Moment now;
};

bool commit_tick(const store::Store& store, const CommitRequest& req);

// One pass with any control; the clock gives the budget's monotonic time.
std::vector<TickAction> tick(const store::Store& store, Moment now, RunControl& control, RunnerClock& clock,
                             const RunnerConfig& config = {});
// One pass with the live control.
std::vector<TickAction> tick_with_budget(const store::Store& store, Moment now);

// The start-up settlement: stale queued/deferred flags cleared, disabled
// schedules disarmed, and a due enabled schedule re-armed with one
// "skipped-missed" record. Returns how many records changed.
std::size_t settle_at_start(const store::Store& store, Moment now);

// The runner: the start-up settlement, then a pass every spacing until
// stop is set.
void run_until(const store::Store& store, const std::atomic<bool>& stop, RunnerClock& clock, RunControl& control,
               const RunnerConfig& config);
// The live runner with the system control and this process's numbers;
// returns when stop is set (set it, then call cancel_running_precheck and
// the clock's interrupt to end a wait at once).
void run_forever(const store::Store& store, const std::atomic<bool>& stop, RunnerClock& clock);
// Ends a running precheck of the live runner at once (core shutdown).
void cancel_running_precheck();

// Test hook: the numbers the live runner of this process uses.
void set_runner_config(const RunnerConfig& config);
RunnerConfig runner_config();

}  // namespace core::schedule

template <>
struct sjson::TaggedNames<core::schedule::SpecVariant> {
  static constexpr std::string_view name = "ScheduleSpec";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 3> variants{
      {{"every_hours", 0}, {"daily_at", 1}, {"weekly_at", 2}}};
};

template <>
struct sjson::Codec<core::schedule::ScheduleSpec> {
  using Base = core::schedule::SpecVariant;
  static std::string expecting() { return Codec<Base>::expecting(); }
  static Status read(Source& s, core::schedule::ScheduleSpec& out) { return Codec<Base>::read(s, out); }
  static void write(Writer& w, const core::schedule::ScheduleSpec& v) { Codec<Base>::write(w, v); }
};

template <>
struct sjson::EnumNames<core::schedule::OverlapPolicy> {
  static constexpr std::array<std::string_view, 2> names{"skip", "queue"};
};

template <>
struct sjson::EnumNames<core::schedule::Outcome> {
  static constexpr std::array<std::string_view, 5> names{"completed", "failed", "skipped-precheck",
                                                          "skipped-overlap", "skipped-missed"};
};
