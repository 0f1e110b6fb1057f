// The clock format preference and the process-wide switch the printers read.
#include "clock_format.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/env.hpp"
#include "support/run.hpp"
#include "storage.hpp"

namespace {

using clock_format::TimeFormat;

TEST(ClockFormat, ReadsTheTwoNamesStrictly) {
  EXPECT_EQ(sjson::from_text<TimeFormat>(R"("24-hour")").value(), TimeFormat::H24);
  EXPECT_EQ(sjson::from_text<TimeFormat>(R"("12-hour")").value(), TimeFormat::H12);
  EXPECT_EQ(sjson::from_text<TimeFormat>(R"({"12-hour": null})").value(), TimeFormat::H12);
  const char* failing[] = {R"("12 hour")", R"("12-HOUR")", "12", R"({"12-hour": null, "24-hour": null})", "null",
                           "true", R"(["12-hour"])"};
  for (const char* text : failing) EXPECT_FALSE(sjson::from_text<TimeFormat>(text)) << text;
  auto unknown = sjson::from_text<TimeFormat>(R"("12 hour")");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().text().find("unknown variant `12 hour`, expected `24-hour` or `12-hour`"),
            std::string::npos)
      << unknown.error().text();
}

std::tm afternoon() {
  std::tm t{};
  t.tm_hour = 13;
  t.tm_min = 5;
  t.tm_sec = 9;
  return t;
}

TEST(ClockFormat, ActiveSwitchesTheNextFormatting) {
  clock_format::ACTIVE = false;
  EXPECT_EQ(clock_format::hours_minutes(afternoon()), "13:05");
  EXPECT_EQ(clock_format::hours_minutes_seconds(afternoon()), "13:05:09");
  clock_format::ACTIVE = true;
  EXPECT_EQ(clock_format::hours_minutes(afternoon()), "1:05 PM");
  EXPECT_EQ(clock_format::hours_minutes_seconds(afternoon()), "1:05:09 PM");
  const std::pair<int, const char*> hours[] = {{0, "12:05 AM"}, {11, "11:05 AM"}, {12, "12:05 PM"}, {23, "11:05 PM"}};
  for (auto [h, want] : hours) {
    auto t = afternoon();
    t.tm_hour = h;
    EXPECT_EQ(clock_format::hours_minutes(t), want);
  }
  clock_format::ACTIVE = false;
  auto t = afternoon();
  t.tm_hour = 0;
  EXPECT_EQ(clock_format::hours_minutes(t), "00:05");
}

TEST(ClockFormat, SaveStoresTheTextAndSwitches) {
  const auto pref = test_support::sandbox() / "prefs.json";
  storage::set_pref_path(pref);
  clock_format::save(TimeFormat::H12);
  EXPECT_TRUE(clock_format::ACTIVE.load());
  EXPECT_EQ(test_support::read_file(pref), "{\n  \"wendrix.time-format\": \"12-hour\"\n}\n");
  clock_format::ACTIVE = false;
  EXPECT_EQ(clock_format::load_registered(), TimeFormat::H12);
  EXPECT_TRUE(clock_format::ACTIVE.load());
  clock_format::save(TimeFormat::H24);
  EXPECT_FALSE(clock_format::ACTIVE.load());
  storage::set_pref_path(std::nullopt);
}

TEST(ClockFormat, ProbeLoadsThePreference) {
  const auto pref = test_support::sandbox() / "prefs.json";
  const std::string twelve = "12-hour\n1:05 PM\n1:05:09 PM\n", twenty_four = "24-hour\n13:05\n13:05:09\n";
  const std::pair<const char*, const std::string*> cases[] = {
      {R"({"wendrix.time-format": "12-hour"})", &twelve},
      {R"({"wendrix.time-format": {"12-hour": null}})", &twelve},
      {R"({"wendrix.time-format": "24-hour"})", &twenty_four},
      {R"({"wendrix.time-format": "12 hour"})", &twenty_four},
      {R"({"wendrix.time-format": "12-HOUR"})", &twenty_four},
      {R"({"wendrix.time-format": 12})", &twenty_four},
      {R"({"wendrix.time-format": {"12-hour": null, "24-hour": null}})", &twenty_four},
      {R"({"other": 1})", &twenty_four},
      {"not json", &twenty_four},
  };
  for (const auto& [file, want] : cases) {
    test_support::write_file(pref, file);
    auto r = test_support::run_program(
        {(std::filesystem::path(WENDRIX_BINARY_DIR) / "window-probe").string(), "clock", pref.string()});
    EXPECT_EQ(r.status, 0) << file;
    EXPECT_EQ(r.out, *want) << file;
  }
}

}  // namespace
