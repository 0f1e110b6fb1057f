// Schedule records, cadence and the store operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "clock_format.hpp"
#include "core/schedule.hpp"
#include "core/state/store.hpp"
#include "support/env.hpp"
#include "support/run.hpp"
#include "util/utf8.hpp"

namespace {

using namespace core::schedule;
using Json = nlohmann::ordered_json;
using core::store::Store;

// Runs the test body under a time zone, restoring the previous one.
class InZone {
 public:
  explicit InZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~InZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

double utc(int y, int mo, int d, int h, int mi, int s = 0) {
  return static_cast<double>(test_support::utc_epoch(y, mo, d, h, mi, s));
}

Moment at(double secs) { return from_epoch(secs); }

Json full_record() {
  return Json::parse(R"({"id":"0a1b2c3d","name":"Nightly","enabled":true,
    "spec":{"kind":"daily_at","hour":2,"minute":30},"workspace_id":"w1","agent_id":"a1",
    "prompt":"Run it","precheck":"true","overlap":"queue","next_fire_at":1700000000,"queued":false,
    "deferred_at":0,"created_at":1690000000.25,
    "history":[{"started_at":1,"ended_at":2.5,"outcome":"skipped-overlap","agent_id":"a1","agent_name":"A","tail":"t"}]})");
}

Store fresh_store() { return Store::load_from(test_support::sandbox() / "state.json"); }

void put_raw(const Store& store, const std::string& key, const Json& value) {
  store.with_write([&](core::store::RawState& st) { st.schedules[key] = value; });
}

// ---------------------------------------------------------------- records

TEST(ScheduleRecord, MissingOptionalKeysTakeTheirDefaults) {
  auto s = decode(Json::parse(R"({"id":"x","name":"n","enabled":false,"spec":{"kind":"every_hours","hours":3}})"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->overlap, OverlapPolicy::Skip);
  EXPECT_FALSE(s->queued);
  EXPECT_EQ(s->deferred_at, 0);
  EXPECT_EQ(s->created_at, 0);
  EXPECT_TRUE(s->history.empty());
  EXPECT_EQ(s->prompt, "");
  EXPECT_EQ(s->precheck, "");
}

TEST(ScheduleRecord, UndecodableRecordsAndTheirMessages) {
  struct Case {
    const char* text;
    const char* message;  // the start of the error text
  };
  const Case cases[] = {
      {R"({"id":"x","name":"n","spec":{"kind":"every_hours","hours":1}})", "missing field `enabled`"},
      {R"({"id":"x","name":"n","enabled":true,"spec":{"hours":1}})", "missing field `kind`"},
      {R"({"id":"x","name":"n","enabled":true,"spec":{"kind":"monthly"}})", "unknown variant `monthly`"},
      {R"({"id":"x","name":"n","enabled":true,"spec":{"kind":"daily_at","hour":1}})", "missing field `minute`"},
      {R"({"id":"x","name":"n","enabled":true,"spec":{"kind":"every_hours","hours":2.5}})", "invalid"},
      {R"({"id":"x","name":"n","enabled":true,"spec":{"kind":"every_hours","hours":-1}})", "invalid"},
      {R"({"id":"x","name":"n","enabled":true,"spec":{"kind":"every_hours","hours":1},"queued":null})", "invalid type"},
      {R"({"id":"x","name":"n","name":"m","enabled":true,"spec":{"kind":"every_hours","hours":1}})",
       "duplicate field `name`"},
      {R"({"id":"x","name":"n","enabled":true,"spec":{"kind":"every_hours","hours":1},
           "history":[{"started_at":1,"ended_at":2,"outcome":"exploded"}]})",
       "unknown variant `exploded`"},
  };
  for (const auto& c : cases) {
    auto r = sjson::from_text<Schedule>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
  }
  auto tag = sjson::from_text<Schedule>(R"({"id":"x","name":"n","enabled":true,"spec":{"kind":"monthly"}})");
  EXPECT_NE(tag.error().message.find("every_hours"), std::string::npos);
  EXPECT_NE(tag.error().message.find("weekly_at"), std::string::npos);
}

TEST(ScheduleRecord, ClampsAndSummaries) {
  struct Case {
    ScheduleSpec spec;
    ScheduleSpec clamped;
    const char* summary;
  };
  const Case cases[] = {
      {EveryHours{0}, EveryHours{1}, "Every hour"},
      {EveryHours{1}, EveryHours{1}, "Every hour"},
      {EveryHours{6}, EveryHours{6}, "Every 6 hours"},
      {EveryHours{500}, EveryHours{168}, "Every 168 hours"},
      {DailyAt{7, 5}, DailyAt{7, 5}, "Daily at 07:05"},
      {DailyAt{30, 75}, DailyAt{23, 59}, "Daily at 23:59"},
      {WeeklyAt{4, 18, 30}, WeeklyAt{4, 18, 30}, "Friday at 18:30"},
      {WeeklyAt{9, 30, 75}, WeeklyAt{6, 23, 59}, "Sunday at 23:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.spec.sanitized(), c.clamped) << c.summary;
    EXPECT_EQ(c.spec.summary(), c.summary);
  }
  auto s = sjson::from_text<ScheduleSpec>(R"({"kind":"weekly_at","weekday":9,"hour":30,"minute":75})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->summary(), "Sunday at 23:59");
}

TEST(ScheduleRecord, HistoryKeepsTheNewestFifty) {
  Schedule s;
  for (int i = 1; i <= 51; ++i) s.push_history(RunRecord{static_cast<double>(i), 0, Outcome::Completed, "", "", ""});
  ASSERT_EQ(s.history.size(), 50u);
  EXPECT_EQ(s.history.front().started_at, 2);
  EXPECT_EQ(s.history.back().started_at, 51);
}

TEST(ScheduleRecord, Tails) {
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "line " + std::to_string(1000 + i) + "\n";  // 1,000 characters
  ASSERT_EQ(long_text.size(), 1000u);
  const std::string tail = redact_tail(long_text);
  EXPECT_EQ(tail.rfind("\u2026", 0), 0u);
  EXPECT_EQ(tail.find('\n'), std::string::npos);
  EXPECT_EQ(util::utf8::char_count(tail), 400u);  // "…" + 399 after the trim of the leading space
  EXPECT_EQ(tail.substr(tail.size() - 9), "line 1099");
  EXPECT_EQ(redact_tail(" \t\n \r "), "");
  EXPECT_EQ(redact_tail("a\tb\x1b[0mc"), "a b [0mc");
  // Characters, not bytes.
  const std::string wide(600, 'x');
  std::string accents;
  for (int i = 0; i < 450; ++i) accents += "\u00e9";
  EXPECT_EQ(util::utf8::char_count(redact_tail(wide + accents)), 401u);
  EXPECT_EQ(redact_tail("token ghp_0123456789abcdefghijklmnopqrstuvwxyzAB").find("ghp_0123456789"), std::string::npos);
}

TEST(ScheduleRecord, RoundTripKeepsKeyOrder) {
  auto s = decode(full_record());
  ASSERT_TRUE(s) << s.error().text();
  const Json back = encode(*s);
  std::vector<std::string> keys;
  for (const auto& [k, v] : back.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "enabled", "spec", "workspace_id", "agent_id", "prompt",
                                            "precheck", "overlap", "next_fire_at", "queued", "deferred_at",
                                            "created_at", "history"}));
  std::vector<std::string> hkeys;
  for (const auto& [k, v] : back["history"][0].items()) hkeys.push_back(k);
  EXPECT_EQ(hkeys, (std::vector<std::string>{"started_at", "ended_at", "outcome", "agent_id", "agent_name", "tail"}));
  EXPECT_EQ(back["spec"].dump(), R"({"kind":"daily_at","hour":2,"minute":30})");
  auto again = decode(back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *s);
  // Keys this build does not know are dropped on the next write.
  Json extra = full_record();
  extra["colour"] = "red";
  EXPECT_FALSE(encode(*decode(extra)).contains("colour"));
}

// ---------------------------------------------------------------- cadence

TEST(ScheduleCadence, EveryHoursAddsElapsedTime) {
  InZone zone("America/New_York");
  const double base = utc(2026, 3, 8, 6, 30);  // 01:30 EST, half an hour before the change
  EXPECT_EQ(to_epoch(*next_fire(EveryHours{0}, at(base))), base + 3600);
  EXPECT_EQ(to_epoch(*next_fire(EveryHours{1000}, at(base))), base + 168 * 3600);
  EXPECT_EQ(to_epoch(*next_fire(EveryHours{2}, at(base))), base + 7200);
  EXPECT_FALSE(next_fire(EveryHours{1}, Moment::max()));
}

TEST(ScheduleCadence, DailyAndWeekly) {
  InZone zone("UTC");
  const double nine = utc(2026, 6, 10, 9, 0);  // a Wednesday
  EXPECT_EQ(to_epoch(*next_fire(DailyAt{9, 0}, at(nine))), nine + 86400);
  EXPECT_EQ(to_epoch(*next_fire(DailyAt{9, 0}, at(nine - 1))), nine);
  EXPECT_EQ(to_epoch(*next_fire(DailyAt{9, 0}, at(nine - 0.000001))), nine);
  const double thursday = utc(2026, 6, 11, 10, 0);
  EXPECT_EQ(to_epoch(*next_fire(WeeklyAt{3, 9, 0}, at(thursday))), utc(2026, 6, 18, 9, 0));
  EXPECT_EQ(to_epoch(*next_fire(WeeklyAt{3, 11, 0}, at(thursday))), utc(2026, 6, 11, 11, 0));
  EXPECT_EQ(to_epoch(*next_fire(WeeklyAt{9, 9, 0}, at(thursday))), utc(2026, 6, 14, 9, 0));  // Sunday
}

TEST(ScheduleCadence, ClockChangesInNewYork) {
  InZone zone("America/New_York");
  // Spring: 02:00 EST jumps to 03:00 EDT on 8 March 2026; 02:30 does not exist.
  EXPECT_EQ(to_epoch(*next_fire(DailyAt{2, 30}, at(utc(2026, 3, 7, 17, 0)))), utc(2026, 3, 8, 7, 0));
  EXPECT_EQ(to_epoch(*at_time({2026, 3, 8}, 2, 30)), utc(2026, 3, 8, 7, 0));
  // Autumn: 02:00 EDT falls back to 01:00 EST on 1 November 2026; 02:30 exists once.
  EXPECT_EQ(to_epoch(*next_fire(DailyAt{2, 30}, at(utc(2026, 10, 31, 16, 0)))), utc(2026, 11, 1, 7, 30));
  // 01:30 is repeated: the earlier (summer) one, then the next day's.
  const double first = utc(2026, 11, 1, 5, 30);
  EXPECT_EQ(to_epoch(*next_fire(DailyAt{1, 30}, at(utc(2026, 10, 31, 16, 0)))), first);
  EXPECT_EQ(to_epoch(*next_fire(DailyAt{1, 30}, at(first))), utc(2026, 11, 2, 6, 30));
}

TEST(ScheduleCadence, ClockChangesInBerlin) {
  InZone zone("Europe/Berlin");
  // Spring: 02:00 CET to 03:00 CEST on 29 March 2026.
  EXPECT_EQ(to_epoch(*next_fire(DailyAt{2, 30}, at(utc(2026, 3, 28, 11, 0)))), utc(2026, 3, 29, 1, 0));
  // Autumn: 03:00 CEST back to 02:00 CET on 25 October 2026; 02:30 twice.
  const double first = utc(2026, 10, 25, 0, 30);
  EXPECT_EQ(to_epoch(*next_fire(DailyAt{2, 30}, at(utc(2026, 10, 24, 10, 0)))), first);
  EXPECT_EQ(to_epoch(*next_fire(DailyAt{2, 30}, at(first))), utc(2026, 10, 26, 1, 30));
}

TEST(ScheduleCadence, Labels) {
  EXPECT_EQ(to_epoch(at(utc(2026, 1, 1, 12, 0) + 0.9)), utc(2026, 1, 1, 12, 0));
  struct Case {
    double next, now;
    const char* label;
  };
  const Case cases[] = {{0, 100, "\u2014"},          {100, 100, "due"},       {159.9, 100, "in under a minute"},
                        {3699, 100, "in 59m"},      {3700, 100, "in 1h 0m"}, {90100, 100, "in 1d 1h"},
                        {-5, 100, "\u2014"},        {50, 100, "due"}};
  for (const auto& c : cases) EXPECT_EQ(countdown_label(c.next, c.now), c.label) << c.next;

  InZone zone("UTC");
  clock_format::ACTIVE.store(false);
  EXPECT_EQ(stamp_label(utc(2026, 3, 5, 14, 7)), "05 Mar 14:07");
  EXPECT_EQ(stamp_label(0), "01 Jan 00:00");
  EXPECT_EQ(stamp_label(1e300), "");
  clock_format::ACTIVE.store(true);
  EXPECT_EQ(stamp_label(utc(2026, 3, 5, 14, 7)), "05 Mar 2:07 PM");
  clock_format::ACTIVE.store(false);
  const std::string h = hex8();
  EXPECT_EQ(h.size(), 8u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// ---------------------------------------------------------------- store operations

NewSchedule valid() {
  NewSchedule n;
  n.name = "  Nightly  ";
  n.agent_id = " a1 ";
  n.workspace_id = "w1";
  n.prompt = " Run the suite. ";
  n.spec = EveryHours{0};
  return n;
}

TEST(ScheduleStore, CreateChecksInOrder) {
  Store store = fresh_store();
  const Moment now = at(utc(2026, 6, 10, 9, 0) + 0.5);
  struct Case {
    std::function<void(NewSchedule&)> change;
    std::string message;
  };
  std::string accents;
  for (int i = 0; i < 80; ++i) accents += "\u00e9";
  const std::vector<Case> cases = {
      {[](NewSchedule& n) { n.name = std::string(81, 'n'); },
       "The name is limited to 80 characters \u2014 this one is 81."},
      {[](NewSchedule& n) { n.name = "   "; }, "A schedule needs a name."},
      {[](NewSchedule& n) {
         n.prompt = std::string(4001, 'p');
         n.precheck = std::string(501, 'c');
       },
       "The prompt is limited to 4000 characters \u2014 this one is 4001."},
      {[](NewSchedule& n) { n.prompt = ""; }, "A schedule needs a prompt to send."},
      {[](NewSchedule& n) { n.precheck = std::string(501, 'c'); },
       "The precheck command is limited to 500 characters \u2014 this one is 501."},
      {[](NewSchedule& n) { n.agent_id = "  "; }, "Choose the agent this schedule runs on."},
  };
  for (const auto& c : cases) {
    NewSchedule n = valid();
    c.change(n);
    auto r = create(store, n, now);
    EXPECT_FALSE(r.id);
    EXPECT_EQ(r.message, c.message);
  }
  EXPECT_TRUE(list(store).empty());
  NewSchedule wide = valid();
  wide.name = accents;
  EXPECT_TRUE(create(store, wide, now).id);

  auto r = create(store, valid(), now);
  ASSERT_TRUE(r.id);
  auto s = get(store, *r.id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "Nightly");
  EXPECT_EQ(s->agent_id, "a1");
  EXPECT_EQ(s->prompt, "Run the suite.");
  EXPECT_EQ(s->spec, ScheduleSpec(EveryHours{1}));
  EXPECT_EQ(s->next_fire_at, utc(2026, 6, 10, 10, 0));
  EXPECT_TRUE(s->enabled);
  EXPECT_GT(s->created_at, 0);
  EXPECT_TRUE(store.dirty());
}

TEST(ScheduleStore, LimitOfFiftyCountsUndecodableRecords) {
  Store store = fresh_store();
  const Moment now = at(utc(2026, 6, 10, 9, 0));
  for (int i = 0; i < 48; ++i) ASSERT_TRUE(create(store, valid(), now).id);
  put_raw(store, "bad1", Json::parse(R"({"id":"bad1"})"));
  put_raw(store, "bad2", "not an object");
  auto r = create(store, valid(), now);
  EXPECT_FALSE(r.id);
  EXPECT_EQ(r.message, "There is a limit of 50 schedules.");
  EXPECT_TRUE(delete_schedule(store, "bad1"));
  EXPECT_FALSE(delete_schedule(store, "bad1"));
  EXPECT_TRUE(create(store, valid(), now).id);
  EXPECT_EQ(list(store).size(), 49u);
}

TEST(ScheduleStore, ConcurrentCreationsStopAtFifty) {
  Store store = fresh_store();
  const Moment now = at(utc(2026, 6, 10, 9, 0));
  for (int i = 0; i < 49; ++i) ASSERT_TRUE(create(store, valid(), now).id);
  std::atomic<int> made{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (create(store, valid(), now).id) ++made;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(store.with_read([](const core::store::RawState& st) { return st.schedules.size(); }), 50u);
}

TEST(ScheduleStore, SwitchingOnAndOff) {
  InZone zone("UTC");
  Store store = fresh_store();
  NewSchedule n = valid();
  n.spec = DailyAt{9, 0};
  auto id = *create(store, n, at(utc(2026, 6, 10, 8, 0))).id;
  EXPECT_EQ(get(store, id)->next_fire_at, utc(2026, 6, 10, 9, 0));
  EXPECT_FALSE(set_enabled(store, "nope", true, at(0)));
  store.with_write([&](core::store::RawState& st) {
    st.schedules[id]["queued"] = true;
    st.schedules[id]["deferred_at"] = 5.0;
  });
  ASSERT_TRUE(set_enabled(store, id, false, at(utc(2026, 6, 10, 8, 30))));
  auto off = *get(store, id);
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.next_fire_at, 0);
  EXPECT_FALSE(off.queued);
  EXPECT_EQ(off.deferred_at, 0);
  ASSERT_TRUE(set_enabled(store, id, true, at(utc(2026, 6, 10, 10, 0))));
  auto on = *get(store, id);
  EXPECT_EQ(on.next_fire_at, utc(2026, 6, 11, 9, 0));
  EXPECT_TRUE(on.history.empty());
  put_raw(store, "bad", Json::parse(R"({"id":"bad","name":"n","enabled":true})"));
  EXPECT_FALSE(set_enabled(store, "bad", false, at(0)));
}

TEST(ScheduleStore, RunNowListKeepsOrderWithoutDuplicates) {
  take_run_now();
  request_run_now("b");
  request_run_now("a");
  request_run_now("b");
  EXPECT_EQ(pending_run_now(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(take_run_now(), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(pending_run_now().empty());
}

TEST(ScheduleStore, ListsAndSummaries) {
  Store store = fresh_store();
  Json empty_id = full_record();
  empty_id["id"] = "";
  Json string_history = full_record();
  string_history["id"] = "s2";
  string_history["history"] = "oops";
  Json bad_entry = full_record();
  bad_entry["id"] = "s3";
  bad_entry["history"][0]["outcome"] = "exploded";
  Json good = full_record();
  good["id"] = "s4";
  put_raw(store, "k1", empty_id);
  put_raw(store, "s2", string_history);
  put_raw(store, "s3", bad_entry);
  put_raw(store, "s4", good);
  put_raw(store, "s5", Json::array());

  auto rows = list_summaries(store);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "k1");
  EXPECT_EQ(rows[1].id, "s3");
  EXPECT_EQ(rows[1].run_count, 1u);
  EXPECT_FALSE(rows[1].last_outcome);
  EXPECT_EQ(rows[2].id, "s4");
  EXPECT_EQ(rows[2].last_outcome, Outcome::SkippedOverlap);
  EXPECT_EQ(rows[2].spec.summary(), "Daily at 02:30");

  auto all = list(store);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "");
  EXPECT_EQ(all[1].id, "s4");
  EXPECT_FALSE(get(store, "s3"));
  EXPECT_TRUE(get(store, "s4"));
  EXPECT_FALSE(get(store, "missing"));
}

TEST(ScheduleStore, RunnerHelpers) {
  Store store = fresh_store();
  store.with_write([](core::store::RawState& st) {
    st.workspaces["w1"] = {{"id", "w1"}, {"path", "/ws"}};
    st.agents["a1"] = {{"id", "a1"}, {"cwd", "/agent"}, {"task", "Refactoring auth"},
                       {"_pending_prompts", Json::array({Json{{"key", "schedule:s1:aaaa"}}, Json{{"key", "schedule:s10:b"}},
                                                         Json{{"key", 3}}, Json{{"key", "task:t"}}})}};
    st.agents["a2"] = {{"id", "a2"}, {"cwd", ""}, {"task", "Nightly triage \u00b7 scheduled"}};
  });
  EXPECT_EQ(pending_for_schedule(store, "a1", "schedule:s1:"), 1u);
  EXPECT_EQ(pending_for_schedule(store, "nobody", "schedule:s1:"), 0u);
  Schedule s;
  s.agent_id = "a1";
  s.workspace_id = "w1";
  EXPECT_EQ(agent_cwd(store, s), "/agent");
  s.agent_id = "a2";
  EXPECT_EQ(agent_cwd(store, s), "/ws");
  s.workspace_id = "none";
  EXPECT_EQ(agent_cwd(store, s), "");
  set_task_line(store, "a1", "X \u00b7 scheduled");
  set_task_line(store, "a2", "Y \u00b7 scheduled");
  store.with_read([](const core::store::RawState& st) {
    EXPECT_EQ(st.agents["a1"]["task"], "Refactoring auth");
    EXPECT_EQ(st.agents["a2"]["task"], "Y \u00b7 scheduled");
  });
}

}  // namespace
