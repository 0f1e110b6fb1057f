// Phone companion events: the detail's cleaning, the numbered bounded ring
// and the agent-edge feeder against a real store in the sandbox.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/team/ask.hpp"
#include "core/companion.hpp"
#include "core/companion/events.hpp"
#include "core/team/feed.hpp"
#include "core/state/store.hpp"
#include "support/env.hpp"

namespace {

namespace ev = core::companion::events;
using core::store::Json;
using core::store::Store;

// The events recorded after the given number, with the ring's epoch.
std::vector<core::replay::Replayed<ev::CompanionEvent>> since(std::uint64_t seq) { return ev::missed_since(seq); }

std::uint64_t last_seq() {
  auto all = ev::missed_since(0, std::string("another run"));
  return all.empty() ? 0 : all.back().seq;
}

TEST(CompanionEvents, DetailIsRedactedTrimmedAndCut) {
  const std::string key = "sk-ant-" + std::string(50, 'k');
  const std::string wide = std::string(199, 'x') + "\u00e9\u00e9\u00e9";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  \n done \t", "done"},
      {"key " + key, "key [redacted:anthropic-key]"},
      {wide, std::string(199, 'x') + "\u00e9"},
      {"", ""},
  };
  const double before = core::feed::unix_seconds_now();
  const ev::CompanionEvent base("a1", "Ann", "w1", ev::EventKind::Question);
  EXPECT_GE(base.at, before);
  EXPECT_EQ(base.grade, ev::EventGrade::Confirmed);
  EXPECT_EQ(ev::kind_word(base.kind), "question");
  for (const auto& c : cases) EXPECT_EQ(base.with_detail(c.in).detail, c.want) << c.in;
}

TEST(CompanionEvents, RingNumbersAndKeepsTheNewest) {
  const std::uint64_t start = last_seq();
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(ev::record(ev::CompanionEvent("a", "A", "w", ev::EventKind::Finished).with_detail(std::to_string(i))),
              start + i + 1);
  }
  EXPECT_EQ(ev::retained(), ev::RING_LIMIT);
  auto tail = since(start + 298);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].event.detail, "298");
  EXPECT_EQ(tail[1].seq, start + 300);
  EXPECT_TRUE(since(start + 300).empty());
  // Numbers from another run: everything retained.
  EXPECT_EQ(ev::missed_since(start + 300, std::string("not this epoch")).size(), ev::RING_LIMIT);
}

TEST(CompanionEvents, AgentEdgesAndQuestions) {
  auto path = test_support::program_root() / "state.json";
  Json agents = {{"a1", {{"id", "a1"}, {"name", "Ann"}, {"workspace_id", "w1"}, {"task", "unused"}}},
                 {"bad", "not a record"}};
  test_support::write_file(path, Json{{"agents", agents}}.dump());
  Store store = Store::load_from(path);
  const std::uint64_t start = last_seq();
  ev::note_agent_edge(store, "nobody", ev::EventKind::TaskDone, "x");
  ev::note_agent_edge(store, "bad", ev::EventKind::TaskDone, "x");
  EXPECT_TRUE(since(start).empty());
  ev::note_agent_edge(store, "a1", ev::EventKind::Blocked, "Build: tests fail");
  auto got = since(start);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event.agent, "Ann");
  EXPECT_EQ(got[0].event.workspace_id, "w1");
  EXPECT_EQ(got[0].event.kind, ev::EventKind::Blocked);
  EXPECT_EQ(got[0].event.detail, "Build: tests fail");

  // A question opened for the user is announced with its cleaned text.
  core::ask::attach_store(store);
  auto opened = core::ask::open("a1", "Ann", "w1", " Ship\n it? ", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<core::ask::Parked>(opened));
  got = since(start + 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event.kind, ev::EventKind::Question);
  EXPECT_EQ(got[0].event.detail, "Ship it?");
  core::ask::clear_all();
}

TEST(CompanionEvents, CompletionsBecomeFinishedEventsOfKnownAgents) {
  auto path = test_support::program_root() / "state.json";
  Json agents = {{"a1", {{"id", "a1"}, {"name", "Ann"}, {"workspace_id", "w1"}, {"task", "  Port the parser \n"}}},
                 {"a2", {{"id", "a2"}, {"name", "Bo"}, {"workspace_id", "w2"}}}};
  test_support::write_file(path, Json{{"agents", agents}}.dump());
  Store store = Store::load_from(path);
  // The window finds the store the core attached (the first one wins).
  core::companion::attach_store(store);
  auto attached = core::companion::attached_store();
  ASSERT_TRUE(attached);

  const std::uint64_t start = last_seq();
  ev::note_completions(*attached, {});
  EXPECT_TRUE(since(start).empty());
  ev::note_completions(*attached, {{"a1", ev::EventGrade::Heuristic}, {"gone", ev::EventGrade::Confirmed},
                                   {"a2", ev::EventGrade::Confirmed}});
  auto got = since(start);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].event.agent_id, "a1");
  EXPECT_EQ(got[0].event.kind, ev::EventKind::Finished);
  EXPECT_EQ(got[0].event.grade, ev::EventGrade::Heuristic);
  EXPECT_EQ(got[0].event.detail, "Port the parser");
  EXPECT_EQ(got[1].event.agent, "Bo");
  EXPECT_EQ(got[1].event.workspace_id, "w2");
  EXPECT_EQ(got[1].event.grade, ev::EventGrade::Confirmed);
}

}  // namespace
