// The shim's wire records and the usage wording helpers.
#include <gtest/gtest.h>

#include <limits>

#include "core/team/wx_protocol.hpp"

namespace {

namespace wx = core::wx_protocol;

TEST(WxProtocol, WindowLabel) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {300, "5h"}, {10080, "weekly"}, {60, "1h"}, {0, "0h"}, {1440, "24h"}, {120, "2h"}, {45, "45m"}, {90, "90m"}};
  for (const auto& [minutes, want] : cases) EXPECT_EQ(wx::window_label(minutes), want) << minutes;
}

TEST(WxProtocol, ReadAgeText) {
  const std::uint64_t now = 10'000'000'000;
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-5000, "<1 min ago"},  {0, "<1 min ago"},        {59999, "<1 min ago"},          {60000, "1 min ago"},
      {3599999, "59 min ago"}, {3600000, "1 h ago"}, {3 * 86400000LL, "72 h ago"},
  };
  for (const auto& [ago, want] : cases)
    EXPECT_EQ(wx::read_age_text(now, static_cast<std::uint64_t>(static_cast<std::int64_t>(now) - ago)), want) << ago;
}

TEST(WxProtocol, ResetRemainingText) {
  const std::uint64_t now = 1'700'000'000'000;
  const std::int64_t now_s = 1'700'000'000;
  EXPECT_EQ(wx::reset_remaining_text(now, 0), "not started");
  EXPECT_EQ(wx::reset_remaining_text(now, -3), "not started");
  EXPECT_EQ(wx::reset_remaining_text(0, 0), "not started");
  EXPECT_EQ(wx::reset_remaining_text(now, now_s), "due now");
  EXPECT_EQ(wx::reset_remaining_text(now - 59999, now_s), "in <1m");
  EXPECT_EQ(wx::reset_remaining_text(now, now_s + 90), "in 2m");
  EXPECT_EQ(wx::reset_remaining_text(now, now_s + 60), "in 1m");
  EXPECT_EQ(wx::reset_remaining_text(now, now_s + 2 * 3600 + 10 * 60 + 30), "in 2h 11m");
  EXPECT_EQ(wx::reset_remaining_text(now, now_s + 23 * 3600 + 59 * 60 + 30), "in 1d 0h");
  // A reset so far out that milliseconds overflow still reads as days.
  const std::string far = wx::reset_remaining_text(now, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(far.rfind("in ", 0), 0u);
  EXPECT_NE(far.find("d "), std::string::npos);
}

TEST(WxProtocol, CompactUsageLine) {
  wx::UsageBody body;
  body.known = false;
  EXPECT_FALSE(wx::compact_usage_line(body, false));
  body.known = true;
  EXPECT_FALSE(wx::compact_usage_line(body, false));
  body.age = "2 min ago";
  wx::UsageWindowBody w;
  w.label = "5h";
  w.text = "\u226542.5% used";
  w.reset_in = "in 2h 11m";
  w.level = wx::UsageLevel::warn;
  body.windows.push_back(w);
  EXPECT_EQ(*wx::compact_usage_line(body, false), "5h \u226542.5% used \u00b7 resets in 2h 11m | 2 min ago");
  w.label = "weekly";
  w.level = wx::UsageLevel::over;
  body.windows.push_back(w);
  EXPECT_EQ(*wx::compact_usage_line(body, true),
            "5h \x1b[33m\u226542.5% used\x1b[0m \u00b7 resets in 2h 11m | weekly \x1b[31m\u226542.5% used\x1b[0m "
            "\u00b7 resets in 2h 11m | 2 min ago");
}

TEST(WxProtocol, BoundedBoardTail) {
  const std::string notice = "\u2026 earlier board lines omitted (this is the tail) \u2026\n";
  std::string exact(wx::BOARD_TAIL_BYTES, 'a');
  EXPECT_EQ(wx::bounded_board_tail(exact), exact);

  // 131073 bytes whose cut point falls inside a 3-byte character: the tail
  // starts after it (no line feed, so it is kept whole).
  std::string split = "\u20ac" + std::string(wx::BOARD_TAIL_BYTES - 2, 'b');
  ASSERT_EQ(split.size(), wx::BOARD_TAIL_BYTES + 1);
  EXPECT_TRUE(wx::bounded_board_tail(split) == notice + std::string(wx::BOARD_TAIL_BYTES - 2, 'b'));

  // A long board with lines: the tail starts at a line.
  std::string lines;
  while (lines.size() < 200000) lines += "- [Alice @ 10:00] a note that fills the board\n";
  const std::string tail = wx::bounded_board_tail(lines);
  ASSERT_EQ(tail.rfind(notice, 0), 0u);
  const std::string rest = tail.substr(notice.size());
  EXPECT_LE(rest.size(), wx::BOARD_TAIL_BYTES);
  EXPECT_EQ(rest.rfind("- [Alice", 0), 0u);
  EXPECT_EQ(lines.substr(lines.size() - rest.size()), rest);
}

TEST(WxProtocol, RequestReaders) {
  auto w = wx::read_record<wx::StatusLineWindow>(R"({"window_minutes":300,"used_percent":12.5})");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->resets_at, 0);
  auto a = wx::read_record<wx::AskRequest>(R"({"question":"Ship?"})");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->options.empty());
  EXPECT_FALSE(a->timeout_secs);
  auto n = wx::read_record<wx::AskRequest>(R"({"question":"Ship?","timeout_secs":null,"extra":1})");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->timeout_secs);

  struct Bad {
    const char* text;
    const char* error_start;
  };
  const std::vector<Bad> bad = {
      {R"({"to":"Bob"})", "missing field `text`"},
      {R"({"to":"Bob","text":"a","to":"Carl"})", "duplicate field `to`"},
      {R"({"to":3,"text":"a"})", "invalid type: integer `3`, expected a string"},
      {"not json", "expected"},
  };
  for (const auto& b : bad) {
    auto r = wx::read_record<wx::MessageRequest>(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().find(b.error_start), std::string::npos) << r.error();
  }
  auto level = wx::read_record<wx::UsageWindowBody>(
      R"({"label":"5h","window_minutes":300,"used_percent":1,"resets_at":0,"level":"high","text":"","reset_in":""})");
  ASSERT_FALSE(level);
  EXPECT_NE(level.error().find("unknown variant `high`"), std::string::npos) << level.error();
}

TEST(WxProtocol, UsageBodyReadsDefaultsAndWritesEveryKey) {
  auto body = wx::read_record<wx::UsageBody>(
      R"({"account_id":"a","label":"A","engine":"claude-code","known":false})");
  ASSERT_TRUE(body) << body.error();
  EXPECT_TRUE(body->service.issues.empty());
  EXPECT_EQ(body->service.health, "");
  EXPECT_EQ(wx::to_json_text(*body),
            R"({"account_id":"a","label":"A","engine":"claude-code","known":false,"source":"","figure_at_ms":0,)"
            R"("age":"","warn_percent":0.0,"reason":"","windows":[],"service":{"health":"","provider":"",)"
            R"("headline":"","issues":[],"page_url":"","read_age":"","caveat":""}})");
  wx::WhoamiBody who{"a1", "Alice", "builder", "w1", "Team"};
  EXPECT_EQ(wx::to_json_text(who),
            R"({"agent_id":"a1","name":"Alice","role":"builder","workspace_id":"w1","workspace_name":"Team"})");
}

}  // namespace
