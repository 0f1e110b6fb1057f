// The editor mirror's subscriptions: capacity, leases, the window's cadence
// and the frames sampled from a real terminal pane.
#include <gtest/gtest.h>

#include <chrono>

#include "core/panes/pane_helpers.hpp"
#include "unreal/service.hpp"

namespace {

using namespace std::chrono_literals;
using unreal::service::MirrorService;
using unreal::service::ResetReason;

TEST(MirrorService, CapacityLeasesAndCadence) {
  MirrorService s;
  int wakes = 0;
  s.set_waker([&] { ++wakes; });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.tick(t0));  // nothing subscribed: the window waits for nothing
  std::vector<unreal::service::SubscriptionId> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(*s.subscribe("a1", t0 + std::chrono::milliseconds(i * 100)));
  EXPECT_EQ(wakes, 4);
  EXPECT_FALSE(s.subscribe("a2", t0 + 400ms)) << "a fifth is refused";
  EXPECT_EQ(s.tick(t0 + 400ms), 50ms);
  // The first lease runs out 900 ms after it began; then there is room.
  EXPECT_EQ(s.tick(t0 + 880ms), 20ms);
  EXPECT_TRUE(s.subscribe("a2", t0 + 900ms));
  EXPECT_FALSE(s.renew(ids[0], t0 + 900ms));
  EXPECT_TRUE(s.renew(ids[1], t0 + 900ms));
  EXPECT_TRUE(s.unsubscribe(ids[1]));
  EXPECT_FALSE(s.unsubscribe(ids[1]));
}

TEST(MirrorService, APaneIsSampledWhenDueAndStartsOverOnANewSession) {
  auto pane = pane_helpers::open(pane_helpers::sh_spec("echo mirrored; sleep 30"));
  ASSERT_TRUE(pane);
  ASSERT_TRUE(pane_helpers::pump_until(*pane, [&] { return pane->screen_text().find("mirrored") != std::string::npos; }));
  MirrorService s;
  auto t = std::chrono::steady_clock::now();
  auto id = *s.subscribe("a1", t);
  s.pump_pane(t, "a2", std::string("g1"), 80, 24, true, *pane);
  EXPECT_TRUE(s.drain(id).empty()) << "another agent's pane";
  s.pump_pane(t, "a1", std::string("g1"), 80, 24, false, *pane);
  auto frames = s.drain(id);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].reset, ResetReason::Subscribe);
  EXPECT_NE(frames[0].text.find("mirrored"), std::string::npos);
  // Output within the cadence waits for it.
  s.pump_pane(t + 20ms, "a1", std::string("g1"), 80, 24, true, *pane);
  EXPECT_TRUE(s.drain(id).empty());
  s.pump_pane(t + 50ms, "a1", std::string("g1"), 80, 24, false, *pane);
  frames = s.drain(id);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0].reset);
  // A quiet pane is not sampled; a new session or size is.
  s.pump_pane(t + 200ms, "a1", std::string("g1"), 80, 24, false, *pane);
  EXPECT_TRUE(s.drain(id).empty());
  s.pump_pane(t + 250ms, "a1", std::string("g2"), 80, 24, false, *pane);
  frames = s.drain(id);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].reset, ResetReason::Restart);
  s.pump_pane(t + 300ms, "a1", std::string("g2"), 80, 20, false, *pane);
  frames = s.drain(id);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].reset, ResetReason::Resize);
  EXPECT_EQ(frames[0].rows, 20);
}

}  // namespace
