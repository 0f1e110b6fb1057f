// The activity alert player: transitions, the confirmation batch, settled
// completions, the tasks-updated cue, and the cues reaching an output (a
// recorder, and ALSA's null device).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>
#include <algorithm>

#include "desktop/alerts.hpp"

namespace {

using namespace std::chrono_literals;
using agent_pty::Activity;
using alerts::AlertKind;
using alerts::CompletionConfidence;

// Cues handed to the player, in order.
class Recorder {
 public:
  Recorder() {
    alerts::set_output([this](const alerts::Cue& c) {
      std::lock_guard lock(mu_);
      cues_.push_back(c);
      cv_.notify_all();
    });
  }
  ~Recorder() { alerts::set_output({}); }
  // The next cue, or none within the limit.
  std::optional<alerts::Cue> next(std::chrono::milliseconds limit = 2s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return taken_ < cues_.size(); })) return std::nullopt;
    return cues_[taken_++];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<alerts::Cue> cues_;
  std::size_t taken_ = 0;
};

struct Player {
  alerts::AlertManager m{true};
  alerts::Instant t = std::chrono::steady_clock::now();
  std::set<std::string> heuristic;
  std::vector<alerts::SettledCompletion> step(const alerts::Activities& a, std::chrono::milliseconds after = 0ms) {
    t += after;
    return m.observe(a, t, [&](const std::string& id) { return heuristic.count(id) > 0; });
  }
};

alerts::Activities one(const char* id, Activity a) { return {{id, a}}; }

TEST(AlertManager, ACompletionPlaysAfterItsConfirmationAndIsSettledOnce) {
  Recorder rec;
  Player p;
  EXPECT_TRUE(p.step(one("a1", Activity::Working)).empty());  // first sight: silent
  EXPECT_FALSE(p.m.next_poll_after(p.t));
  EXPECT_TRUE(p.step(one("a1", Activity::Finished), 10ms).empty());
  EXPECT_EQ(p.m.next_poll_after(p.t + 120ms), 180ms);
  EXPECT_TRUE(p.step(one("a1", Activity::Finished), 299ms).empty());
  const auto settled = p.step(one("a1", Activity::Finished), 1ms);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0], (alerts::SettledCompletion{"a1", CompletionConfidence::Confirmed}));
  auto cue = rec.next();
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->kind, AlertKind::Complete);
  EXPECT_FLOAT_EQ(cue->volume, 1.0f);
  EXPECT_FALSE(p.m.next_poll_after(p.t));

  // Finished again without a confirmed start in between: nothing.
  p.step(one("a1", Activity::Working), 10ms);
  p.step(one("a1", Activity::Finished), 100ms);
  EXPECT_TRUE(p.step(one("a1", Activity::Finished), 400ms).empty());
  EXPECT_FALSE(rec.next(300ms));
}

TEST(AlertManager, FlickerIsRevokedAndTheHigherCueWins) {
  Recorder rec;
  Player p;
  p.heuristic = {"a2"};
  p.step({{"a1", Activity::Working}, {"a2", Activity::Working}, {"a3", Activity::Waiting}});
  // a1 finishes and is back at work within 300 ms: revoked.
  p.step({{"a1", Activity::Finished}, {"a2", Activity::Working}, {"a3", Activity::Waiting}}, 10ms);
  p.step({{"a1", Activity::Working}, {"a2", Activity::Working}, {"a3", Activity::Waiting}}, 100ms);
  auto settled = p.step({{"a1", Activity::Working}, {"a2", Activity::Working}, {"a3", Activity::Waiting}}, 300ms);
  EXPECT_TRUE(settled.empty());
  auto cue = rec.next();
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->kind, AlertKind::Working);

  // One agent starts and another finishes in one batch: Complete wins; a
  // heuristic completion plays at 40 %.
  p.step({{"a1", Activity::Working}, {"a2", Activity::Finished}, {"a3", Activity::Working}}, 10ms);
  settled = p.step({{"a1", Activity::Working}, {"a2", Activity::Finished}, {"a3", Activity::Working}}, 300ms);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].confidence, CompletionConfidence::Heuristic);
  cue = rec.next();
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->kind, AlertKind::Complete);
  EXPECT_NEAR(cue->volume, 0.4f, 1e-6);
}

TEST(AlertManager, WithSoundsOffCompletionsStillSettleSilently) {
  Recorder rec;
  Player p;
  p.m.toggle();
  EXPECT_FALSE(p.m.enabled);
  EXPECT_FALSE(alerts::recording_settings().enabled);
  p.step({{"a1", Activity::Working}, {"a2", Activity::Working}});
  p.step({{"a1", Activity::Finished}, {"a2", Activity::Finished}}, 10ms);
  const auto settled = p.step({{"a1", Activity::Finished}, {"a2", Activity::Finished}}, 300ms);
  EXPECT_EQ(settled.size(), 2u);
  EXPECT_FALSE(rec.next(300ms));
  // A pane that goes away and comes back counts again.
  p.step({}, 10ms);
  p.step({{"a1", Activity::Working}}, 10ms);
  p.step({{"a1", Activity::Finished}}, 10ms);
  EXPECT_EQ(p.step({{"a1", Activity::Finished}}, 300ms).size(), 1u);
}

TEST(AlertManager, TasksUpdatedSoundsAfterTheBurstSettles) {
  Recorder rec;
  Player p;
  p.m.set_volume(AlertKind::TasksUpdated, 0.5f);
  for (int i = 0; i < 20; ++i) {
    p.m.tasks_updated_at = p.t;
    p.step({}, 100ms);
  }
  EXPECT_FALSE(rec.next(200ms));
  EXPECT_EQ(p.m.next_poll_after(p.t), 160ms);
  p.step({}, 160ms);
  auto cue = rec.next();
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->kind, AlertKind::TasksUpdated);
  EXPECT_FLOAT_EQ(cue->volume, 0.5f);
  // The next one waits at least 900 ms after it.
  p.m.tasks_updated_at = p.t;
  EXPECT_EQ(p.m.next_poll_after(p.t), 900ms);
  // An update volume of 0 drops the mark.
  p.m.set_volume(AlertKind::TasksUpdated, 0.0f);
  EXPECT_FALSE(p.m.tasks_updated_at);
}

TEST(AlertManager, VolumesAreClamped) {
  alerts::AlertManager m(true);
  m.set_volume(AlertKind::Working, NAN);
  m.set_volume(AlertKind::Complete, -0.5f);
  m.set_volume(AlertKind::RecordStart, 7.0f);
  m.set_volume(AlertKind::Waiting, 0.25f);  // the complete slot
  EXPECT_EQ(m.volumes(), (alerts::Volumes{1.0f, 1.0f, 0.25f, 1.0f, 1.0f}));
  EXPECT_EQ(alerts::recording_settings(), (alerts::RecordingSettings{true, 1.0f, 1.0f}));
}

TEST(AlertPlayer, CuesPlayThroughAlsaAndAMissingDeviceIsNoError) {
  const alerts::Cue cue{AlertKind::Complete, theme::ActivitySound::glass, 0.5f};
  const auto samples = alerts::render(cue);
  EXPECT_GT(samples.size(), alerts::SAMPLE_RATE / 10);
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; }));
  EXPECT_TRUE(alerts::play_alsa("null", cue));
  EXPECT_FALSE(alerts::play_alsa("wendrix-no-such-device", cue));
  // Through the player thread with the default output: no device here is
  // simply silence.
  alerts::play(cue);
}

}  // namespace
