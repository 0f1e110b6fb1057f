#include <gtest/gtest.h>

#include "attention.hpp"
#include "browser/attention/attention_view.hpp"

namespace {

using attention::AttentionBucket;

model::Agent agent(std::string id, bool lead = false) {
  model::Agent a;
  a.id = std::move(id);
  a.is_lead = lead;
  return a;
}

std::vector<std::string> ids(const std::vector<const model::Agent*>& list) {
  std::vector<std::string> out;
  for (const auto* a : list) out.push_back(a->id);
  return out;
}

attention::AttentionMap map_of(std::initializer_list<std::pair<const char*, AttentionBucket>> entries) {
  attention::AttentionMap m;
  for (auto [id, b] : entries) m[id] = attention::AgentAttention{.bucket = b};
  return m;
}

TEST(Attention, Labels) {
  std::vector<std::string> labels;
  for (auto b : attention::ALL_BUCKETS) labels.emplace_back(attention::label(b));
  EXPECT_EQ(labels, (std::vector<std::string>{"Needs you", "Working", "Done", "Idle"}));
}

TEST(AttentionView, Apply) {
  std::vector<model::Agent> team{agent("L", true), agent("A"), agent("B"), agent("C"), agent("D")};
  auto m = map_of({{"L", AttentionBucket::Idle}, {"A", AttentionBucket::NeedsYou}, {"B", AttentionBucket::Idle},
                   {"C", AttentionBucket::Working}});
  struct Case {
    std::optional<AttentionBucket> filter;
    bool sort;
    std::vector<std::string> out;
  } cases[] = {
      {std::nullopt, true, {"L", "A", "C", "B", "D"}},
      {std::nullopt, false, {"L", "A", "B", "C", "D"}},
      {AttentionBucket::Idle, false, {"L", "B"}},
      {AttentionBucket::Idle, true, {"L", "B"}},
      {AttentionBucket::Done, true, {}},
  };
  for (const auto& c : cases) {
    browser::AttentionView view{c.filter, c.sort};
    EXPECT_EQ(ids(view.apply(team, m)), c.out);
  }
}

TEST(AttentionView, SortEdgeCases) {
  browser::AttentionView sort{std::nullopt, true};
  // Equal keys keep their incoming order.
  std::vector<model::Agent> done{agent("X"), agent("Y")};
  EXPECT_EQ(ids(sort.apply(done, map_of({{"Y", AttentionBucket::Done}, {"X", AttentionBucket::Done}}))),
            (std::vector<std::string>{"X", "Y"}));
  // Empty map: leads first, each group in incoming order.
  std::vector<model::Agent> mixed{agent("a"), agent("L1", true), agent("b"), agent("L2", true)};
  EXPECT_EQ(ids(sort.apply(mixed, {})), (std::vector<std::string>{"L1", "L2", "a", "b"}));
  // Two leads come first, ordered between themselves by bucket.
  EXPECT_EQ(ids(sort.apply(mixed, map_of({{"L1", AttentionBucket::Idle}, {"L2", AttentionBucket::Working},
                                          {"a", AttentionBucket::NeedsYou}}))),
            (std::vector<std::string>{"L2", "L1", "a", "b"}));
  // Filter with sort off keeps incoming order; ids match exactly.
  browser::AttentionView working{AttentionBucket::Working, false};
  std::vector<model::Agent> xyz{agent("X"), agent("Y"), agent("Z"), agent("z")};
  EXPECT_EQ(ids(working.apply(xyz, map_of({{"X", AttentionBucket::Working}, {"Y", AttentionBucket::Idle},
                                           {"Z", AttentionBucket::Working}}))),
            (std::vector<std::string>{"X", "Z"}));
  EXPECT_TRUE(working.apply(xyz, {}).empty());
  // The result points at the same records.
  auto all = browser::AttentionView{}.apply(xyz, {});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], &xyz[0]);
}

}  // namespace
