// The attention record of a prompt that waits for the user.
#include <gtest/gtest.h>

#include "attention.hpp"

namespace {

// A waiting prompt is one line of at most 160 characters; a sticky one
// outlives later plain reports.
TEST(AttentionPrompt, RecordedPromptsAndTheStickyRule) {
  EXPECT_EQ(attention::record_prompt("p1", "Allow\n\tedit?", false), "Allow edit?");
  EXPECT_EQ(attention::recorded_prompt("p1")->text, "Allow edit?");
  EXPECT_EQ(attention::record_prompt("p1", std::string(200, 'y'), false), std::string(160, 'y') + "\u2026");

  EXPECT_EQ(attention::record_prompt("p1", "Sticky?", true), "Sticky?");
  EXPECT_EQ(attention::record_prompt("p1", "plain", false), "plain");
  auto kept = attention::recorded_prompt("p1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "Sticky?");
  EXPECT_TRUE(kept->sticky);
  EXPECT_EQ(attention::record_prompt("p1", "Other sticky", true), "Other sticky");
  EXPECT_EQ(attention::recorded_prompt("p1")->text, "Other sticky");

  // Nothing printable left removes the record, sticky or not.
  EXPECT_EQ(attention::record_prompt("p1", " \x01\n\t ", false), std::nullopt);
  EXPECT_FALSE(attention::recorded_prompt("p1"));
}

}  // namespace
