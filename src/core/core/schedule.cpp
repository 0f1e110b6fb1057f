#include "core/schedule.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clock_format.hpp"
#include "core/redact.hpp"
#include "core/state/store.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace core::schedule {

// ---------------------------------------------------------------- records

const sjson::RecordDef<EveryHours>& EveryHours::json_record() {
  static const sjson::RecordDef<EveryHours> def{"variant ScheduleSpec::EveryHours",
                                                {sjson::required("hours", &EveryHours::hours)}};
  return def;
}

const sjson::RecordDef<DailyAt>& DailyAt::json_record() {
  static const sjson::RecordDef<DailyAt> def{
      "variant ScheduleSpec::DailyAt",
      {sjson::required("hour", &DailyAt::hour), sjson::required("minute", &DailyAt::minute)}};
  return def;
}

const sjson::RecordDef<WeeklyAt>& WeeklyAt::json_record() {
  static const sjson::RecordDef<WeeklyAt> def{"variant ScheduleSpec::WeeklyAt",
                                              {sjson::required("weekday", &WeeklyAt::weekday),
                                               sjson::required("hour", &WeeklyAt::hour),
                                               sjson::required("minute", &WeeklyAt::minute)}};
  return def;
}

const sjson::RecordDef<RunRecord>& RunRecord::json_record() {
  using M = RunRecord;
  static const sjson::RecordDef<M> def{"RunRecord",
                                       {
                                           sjson::required("started_at", &M::started_at),
                                           sjson::required("ended_at", &M::ended_at),
                                           sjson::required("outcome", &M::outcome),
                                           sjson::field("agent_id", &M::agent_id),
                                           sjson::field("agent_name", &M::agent_name),
                                           sjson::field("tail", &M::tail),
                                       }};
  return def;
}

const sjson::RecordDef<Schedule>& Schedule::json_record() {
  using M = Schedule;
  static const sjson::RecordDef<M> def{"Schedule",
                                       {
                                           sjson::required("id", &M::id),
                                           sjson::required("name", &M::name),
                                           sjson::required("enabled", &M::enabled),
                                           sjson::required("spec", &M::spec),
                                           sjson::field("workspace_id", &M::workspace_id),
                                           sjson::field("agent_id", &M::agent_id),
                                           sjson::field("prompt", &M::prompt),
                                           sjson::field("precheck", &M::precheck),
                                           sjson::field("overlap", &M::overlap),
                                           sjson::field("next_fire_at", &M::next_fire_at),
                                           sjson::field("queued", &M::queued),
                                           sjson::field("deferred_at", &M::deferred_at),
                                           sjson::field("created_at", &M::created_at),
                                           sjson::field("history", &M::history),
                                       }};
  return def;
}

sjson::Result<Schedule> decode(const Json& value) { return sjson::from_value<Schedule>(value); }

Json encode(const Schedule& s) { return sjson::to_value(s); }

void Schedule::push_history(RunRecord r) {
  history.push_back(std::move(r));
  if (history.size() > HISTORY_CAP)
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - HISTORY_CAP));
}

namespace {

std::uint32_t clamp_hours(std::uint32_t h) { return std::clamp<std::uint32_t>(h, 1, 168); }
std::uint32_t clamp_hour(std::uint32_t h) { return std::min<std::uint32_t>(h, 23); }
std::uint32_t clamp_minute(std::uint32_t m) { return std::min<std::uint32_t>(m, 59); }
std::uint32_t clamp_weekday(std::uint32_t d) { return std::min<std::uint32_t>(d, 6); }

constexpr std::array<const char*, 7> WEEKDAYS{"Monday", "Tuesday", "Wednesday", "Thursday",
                                              "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

ScheduleSpec ScheduleSpec::sanitized() const {
  return std::visit(
      [](const auto& v) -> ScheduleSpec {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, EveryHours>) {
          return EveryHours{clamp_hours(v.hours)};
        } else if constexpr (std::is_same_v<T, DailyAt>) {
          return DailyAt{clamp_hour(v.hour), clamp_minute(v.minute)};
        } else {
          return WeeklyAt{clamp_weekday(v.weekday), clamp_hour(v.hour), clamp_minute(v.minute)};
        }
      },
      static_cast<const SpecVariant&>(*this));
}

std::string ScheduleSpec::summary() const {
  const ScheduleSpec s = sanitized();
  if (const auto* e = std::get_if<EveryHours>(&s)) {
    return e->hours < 2 ? std::string("Every hour") : fmt::format("Every {} hours", e->hours);
  }
  if (const auto* d = std::get_if<DailyAt>(&s)) return fmt::format("Daily at {:02}:{:02}", d->hour, d->minute);
  const auto& w = std::get<WeeklyAt>(s);
  return fmt::format("{} at {:02}:{:02}", WEEKDAYS[w.weekday], w.hour, w.minute);
}

std::string redact_tail(std::string_view text) {
  const std::string scrubbed = core::redact::scrub(text);
  std::u32string chars;
  for (std::size_t i = 0; i < scrubbed.size();) {
    char32_t c = util::utf8::next(scrubbed, i);
    chars.push_back(is_control(c) ? U' ' : c);
  }
  auto trim = [](std::u32string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && util::utf8::is_space(s[b])) ++b;
    while (e > b && util::utf8::is_space(s[e - 1])) --e;
    s = s.substr(b, e - b);
  };
  trim(chars);
  std::string out;
  if (chars.size() > 400) {
    std::u32string last = chars.substr(chars.size() - 400);
    std::size_t b = 0;
    while (b < last.size() && util::utf8::is_space(last[b])) ++b;
    out = "\u2026";
    for (std::size_t i = b; i < last.size(); ++i) util::utf8::append(out, last[i]);
    return out;
  }
  for (char32_t c : chars) util::utf8::append(out, c);
  return out;
}

RunRecord RunRecord::with_tail(std::string_view text) const {
  RunRecord r = *this;
  r.tail = redact_tail(text);
  return r;
}

// ---------------------------------------------------------------- cadence

namespace {

using Secs = std::chrono::seconds;

// Civil-date arithmetic without the time zone: date plus days.
LocalDate add_days(LocalDate d, int days) {
  std::tm t{};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day + days;
  t.tm_hour = 12;
  const std::time_t u = ::timegm(&t);
  std::tm out{};
  ::gmtime_r(&u, &out);
  return {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday};
}

// 0 = Monday .. 6 = Sunday.
int weekday_of(LocalDate d) {
  std::tm t{};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = 12;
  const std::time_t u = ::timegm(&t);
  std::tm out{};
  ::gmtime_r(&u, &out);
  return (out.tm_wday + 6) % 7;
}

// Every instant at which the local clock shows exactly this wall time: none
// in a skipped hour, two in a repeated one. Both daylight-saving flags are
// tried and a result is kept only when it reads back as the asked time.
std::vector<std::time_t> instants_of(const std::tm& wall) {
  std::vector<std::time_t> found;
  for (int dst : {0, 1}) {
    std::tm t = wall;
    t.tm_isdst = dst;
    const std::time_t u = std::mktime(&t);
    std::tm back{};
    if (!::localtime_r(&u, &back)) continue;
    if (back.tm_year == wall.tm_year && back.tm_mon == wall.tm_mon && back.tm_mday == wall.tm_mday &&
        back.tm_hour == wall.tm_hour && back.tm_min == wall.tm_min && back.tm_sec == wall.tm_sec &&
        std::find(found.begin(), found.end(), u) == found.end())
      found.push_back(u);
  }
  return found;
}

}  // namespace

std::optional<Moment> at_time(LocalDate date, int hour, int minute) {
  // The wall-clock minutes are counted in a zone-free calendar, so a skipped
  // hour is walked minute by minute on the clock face.
  std::tm base{};
  base.tm_year = date.year - 1900;
  base.tm_mon = date.month - 1;
  base.tm_mday = date.day;
  base.tm_hour = hour;
  base.tm_min = minute;
  const std::time_t face = ::timegm(&base);
  for (int k = 0; k <= 1440; ++k) {
    const std::time_t f = face + static_cast<std::time_t>(k) * 60;
    std::tm wall{};
    if (!::gmtime_r(&f, &wall)) return std::nullopt;
    auto found = instants_of(wall);
    if (!found.empty()) return std::chrono::system_clock::from_time_t(*std::min_element(found.begin(), found.end()));
  }
  return std::nullopt;
}

LocalDate local_date_of(Moment m) {
  const std::time_t u = std::chrono::system_clock::to_time_t(std::chrono::floor<Secs>(m));
  std::tm t{};
  ::localtime_r(&u, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

std::optional<Moment> next_fire(const ScheduleSpec& spec, Moment after) {
  const ScheduleSpec s = spec.sanitized();
  if (const auto* e = std::get_if<EveryHours>(&s)) {
    const auto step = std::chrono::hours(e->hours);
    if (after > Moment::max() - std::chrono::duration_cast<Moment::duration>(step)) return std::nullopt;
    return after + step;
  }
  const LocalDate today = local_date_of(after);
  if (const auto* d = std::get_if<DailyAt>(&s)) {
    for (int off = 0; off <= 2; ++off) {
      auto at = at_time(add_days(today, off), static_cast<int>(d->hour), static_cast<int>(d->minute));
      if (at && *at > after) return at;
    }
    return std::nullopt;
  }
  const auto& w = std::get<WeeklyAt>(s);
  for (int off = 0; off <= 14; ++off) {
    const LocalDate day = add_days(today, off);
    if (weekday_of(day) != static_cast<int>(w.weekday)) continue;
    auto at = at_time(day, static_cast<int>(w.hour), static_cast<int>(w.minute));
    if (at && *at > after) return at;
  }
  return std::nullopt;
}

double to_epoch(Moment m) {
  return static_cast<double>(std::chrono::duration_cast<Secs>(m.time_since_epoch()).count());
}

Moment from_epoch(double secs) {
  return Moment(std::chrono::duration_cast<Moment::duration>(std::chrono::duration<double>(secs)));
}

double now_secs() {
  const double s = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

std::string stamp_label(double secs) {
  if (!std::isfinite(secs) || std::fabs(secs) > 1e15) return "";
  const std::time_t u = static_cast<std::time_t>(std::trunc(secs));
  std::tm t{};
  if (!::localtime_r(&u, &t)) return "";
  return fmt::format("{:02} {} {}", t.tm_mday, MONTHS[static_cast<std::size_t>(t.tm_mon)],
                     clock_format::hours_minutes(t));
}

std::string countdown_label(double next, double now) {
  if (next <= 0) return "\u2014";
  if (next - now <= 0) return "due";
  const auto s = static_cast<std::int64_t>(std::trunc(next - now));
  const std::int64_t d = s / 86400, h = (s % 86400) / 3600, m = (s % 3600) / 60;
  if (s >= 86400) return fmt::format("in {}d {}h", d, h);
  if (s % 86400 >= 3600) return fmt::format("in {}h {}m", h, m);
  if (s % 3600 >= 60) return fmt::format("in {}m", m);
  return "in under a minute";
}

std::string hex8() {
  std::string u = util::random::uuid_v4();
  u.erase(std::remove(u.begin(), u.end(), '-'), u.end());
  return u.substr(0, 8);
}

// ---------------------------------------------------------------- store operations

namespace {

store::AttachedStore& STORE() {
  static store::AttachedStore s;
  return s;
}

struct RunNowList {
  std::mutex mu;
  std::vector<std::string> ids;
};
RunNowList& RUN_NOW() {
  static RunNowList l;
  return l;
}

const Json* agent_record(const store::RawState& st, const std::string& id) {
  auto it = st.agents.find(id);
  return it == st.agents.end() || !it->is_object() ? nullptr : &*it;
}

}  // namespace

std::vector<std::string> take_run_now() {
  std::lock_guard lock(RUN_NOW().mu);
  return std::exchange(RUN_NOW().ids, {});
}

void attach_store(const store::Store& store) { STORE().replace(store); }

std::optional<store::Store> attached_store() { return STORE().get(); }

WithinResult within(std::string_view text, std::size_t max, std::string_view label) {
  const std::string lossy = util::utf8::lossy(text);
  const std::string_view trimmed = util::utf8::trim(lossy);
  const std::size_t count = util::utf8::char_count(trimmed);
  if (count > max)
    return {false, fmt::format("The {} is limited to {} characters \u2014 this one is {}.", label, max, count)};
  return {true, std::string(trimmed)};
}

CreateResult create(const store::Store& store, const NewSchedule& fresh, Moment now) {
  auto name = within(fresh.name, 80, "name");
  if (!name.ok) return {std::nullopt, name.text};
  if (name.text.empty()) return {std::nullopt, "A schedule needs a name."};
  auto prompt = within(fresh.prompt, 4000, "prompt");
  if (!prompt.ok) return {std::nullopt, prompt.text};
  if (prompt.text.empty()) return {std::nullopt, "A schedule needs a prompt to send."};
  auto precheck = within(fresh.precheck, 500, "precheck command");
  if (!precheck.ok) return {std::nullopt, precheck.text};
  const std::string agent_id(util::utf8::trim(util::utf8::lossy(fresh.agent_id)));
  if (agent_id.empty()) return {std::nullopt, "Choose the agent this schedule runs on."};

  Schedule s;
  s.name = name.text;
  s.enabled = true;
  s.spec = fresh.spec.sanitized();
  s.workspace_id = std::string(util::utf8::trim(util::utf8::lossy(fresh.workspace_id)));
  s.agent_id = agent_id;
  s.prompt = prompt.text;
  s.precheck = precheck.text;
  s.overlap = fresh.overlap;
  auto next = next_fire(s.spec, now);
  s.next_fire_at = next ? to_epoch(*next) : 0;
  s.created_at = now_secs();
  // Counted and inserted under one hold, so racing creations cannot pass
  // the limit; an id that is already taken is drawn again.
  std::optional<std::string> id = store.with_write([&](store::RawState& st) -> std::optional<std::string> {
    if (st.schedules.is_object() && st.schedules.size() >= SCHEDULE_CAP) return std::nullopt;
    do s.id = hex8();
    while (st.schedules.is_object() && st.schedules.contains(s.id));
    put_locked(st, s);
    return s.id;
  });
  if (!id) return {std::nullopt, fmt::format("There is a limit of {} schedules.", SCHEDULE_CAP)};
  store.mark_dirty();
  return {id, ""};
}

bool set_enabled(const store::Store& store, const std::string& id, bool on, Moment now) {
  const bool changed = store.with_write([&](store::RawState& st) {
    if (!st.schedules.is_object()) return false;
    auto it = st.schedules.find(id);
    if (it == st.schedules.end()) return false;
    auto s = decode(*it);
    if (!s) return false;
    s->enabled = on;
    s->queued = false;
    s->deferred_at = 0;
    if (on) {
      auto next = next_fire(s->spec, now);
      s->next_fire_at = next ? to_epoch(*next) : 0;
    } else {
      s->next_fire_at = 0;
    }
    put_locked(st, *s);
    return true;
  });
  if (changed) store.mark_dirty();
  return changed;
}

bool delete_schedule(const store::Store& store, const std::string& id) {
  const bool removed = store.with_write([&](store::RawState& st) {
    return st.schedules.is_object() && st.schedules.erase(id) > 0;
  });
  if (removed) store.mark_dirty();
  return removed;
}

void request_run_now(const std::string& id) {
  std::lock_guard lock(RUN_NOW().mu);
  auto& ids = RUN_NOW().ids;
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

std::vector<std::string> pending_run_now() {
  std::lock_guard lock(RUN_NOW().mu);
  return RUN_NOW().ids;
}

std::vector<Schedule> list(const store::Store& store) {
  return store.with_read([](const store::RawState& st) {
    std::vector<Schedule> out;
    if (!st.schedules.is_object()) return out;
    for (const auto& [key, value] : st.schedules.items()) {
      auto s = decode(value);
      if (!s) {
        spdlog::warn("schedule {} could not be decoded and was ignored: {}", key, s.error().text());
        continue;
      }
      out.push_back(std::move(*s));
    }
    return out;
  });
}

std::vector<ScheduleSummary> list_summaries(const store::Store& store) {
  return store.with_read([](const store::RawState& st) {
    std::vector<ScheduleSummary> out;
    if (!st.schedules.is_object()) return out;
    for (const auto& [key, value] : st.schedules.items()) {
      if (!value.is_object()) continue;
      auto hist = value.find("history");
      if (hist != value.end() && !hist->is_array()) continue;
      Json copy = value;
      copy.erase("history");
      auto s = decode(copy);
      if (!s) {
        spdlog::warn("schedule {} could not be decoded and is not drawn: {}", key, s.error().text());
        continue;
      }
      ScheduleSummary row;
      row.id = s->id.empty() ? key : s->id;
      row.name = s->name;
      row.spec = s->spec;
      row.next_fire_at = s->next_fire_at;
      row.enabled = s->enabled;
      row.queued = s->queued;
      if (hist != value.end()) {
        row.run_count = hist->size();
        if (!hist->empty() && hist->back().is_object()) {
          auto o = hist->back().find("outcome");
          if (o != hist->back().end()) {
            if (auto oc = sjson::from_value<Outcome>(*o)) row.last_outcome = *oc;
          }
        }
      }
      out.push_back(std::move(row));
    }
    return out;
  });
}

std::optional<Schedule> get(const store::Store& store, const std::string& id) {
  return store.with_read([&](const store::RawState& st) -> std::optional<Schedule> {
    if (!st.schedules.is_object()) return std::nullopt;
    auto it = st.schedules.find(id);
    if (it == st.schedules.end()) return std::nullopt;
    auto s = decode(*it);
    if (!s) return std::nullopt;
    return std::move(*s);
  });
}

void put_locked(store::RawState& state, const Schedule& s) {
  if (!state.schedules.is_object()) state.schedules = Json::object();
  state.schedules[s.id] = encode(s);
}

std::size_t pending_for_schedule(const store::Store& store, const std::string& agent_id, const std::string& prefix) {
  return store.with_read([&](const store::RawState& st) -> std::size_t {
    const Json* a = agent_record(st, agent_id);
    if (!a) return 0;
    auto p = a->find("_pending_prompts");
    if (p == a->end() || !p->is_array()) return 0;
    std::size_t n = 0;
    for (const auto& e : *p) {
      if (!e.is_object()) continue;
      auto k = e.find("key");
      if (k != e.end() && k->is_string() && k->get_ref<const std::string&>().rfind(prefix, 0) == 0) ++n;
    }
    return n;
  });
}

std::string agent_cwd(const store::Store& store, const Schedule& s) {
  return store.with_read([&](const store::RawState& st) -> std::string {
    if (const Json* a = agent_record(st, s.agent_id)) {
      auto c = a->find("cwd");
      if (c != a->end() && c->is_string() && !c->get_ref<const std::string&>().empty()) return c->get<std::string>();
    }
    auto w = st.workspaces.find(s.workspace_id);
    if (w != st.workspaces.end() && w->is_object()) {
      auto p = w->find("path");
      if (p != w->end() && p->is_string() && !p->get_ref<const std::string&>().empty()) return p->get<std::string>();
    }
    return "";
  });
}

void set_task_line(const store::Store& store, const std::string& agent_id, const std::string& line) {
  store.with_write([&](store::RawState& st) {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end() || !it->is_object()) return;
    std::string task;
    auto t = it->find("task");
    if (t != it->end() && t->is_string()) task = t->get<std::string>();
    const std::string lossy = util::utf8::lossy(task);
    const std::string_view trimmed = util::utf8::trim(lossy);
    constexpr std::string_view mark = "\u00b7 scheduled";
    const bool ours = task.size() >= mark.size() && task.compare(task.size() - mark.size(), mark.size(), mark) == 0;
    if (trimmed.empty() || ours) (*it)["task"] = line;
  });
}

}  // namespace core::schedule
