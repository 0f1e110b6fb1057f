#include "desktop/alerts.hpp"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "theme/active.hpp"

namespace alerts {

namespace {

using agent_pty::Activity;
using std::chrono::milliseconds;

float clamp_volume(float v) {
  if (!std::isfinite(v)) return 1.0f;
  return std::clamp(v, 0.0f, 1.0f);
}

std::mutex& recording_mutex() {
  static std::mutex m;
  return m;
}
RecordingSettings& recording_slot() {
  static RecordingSettings s;
  return s;
}

milliseconds floor_ms(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::ceil<milliseconds>(d);
  return ms < milliseconds::zero() ? milliseconds::zero() : ms;
}

// Whether the agent is still in the state that raised the entry.
bool still_holds(AlertKind kind, Activity now) {
  switch (kind) {
    case AlertKind::Waiting: return now == Activity::Waiting;
    case AlertKind::Working: return now == Activity::Working;
    case AlertKind::Complete: return now == Activity::Finished;
    default: return false;
  }
}

}  // namespace

RecordingSettings recording_settings() {
  std::lock_guard lock(recording_mutex());
  return recording_slot();
}

AlertManager::AlertManager(bool on) : enabled(on) { publish_recording(); }

void AlertManager::publish_recording() const {
  std::lock_guard lock(recording_mutex());
  recording_slot() = RecordingSettings{enabled, volumes_.record_start, volumes_.record_stop};
}

void AlertManager::set_volumes(Volumes v) {
  volumes_ = Volumes{clamp_volume(v.working), clamp_volume(v.update), clamp_volume(v.complete),
                     clamp_volume(v.record_start), clamp_volume(v.record_stop)};
  if (volumes_.update <= 0.0f) tasks_updated_at.reset();
  publish_recording();
}

void AlertManager::set_volume(AlertKind kind, float volume) {
  const float v = clamp_volume(volume);
  switch (kind) {
    case AlertKind::RecordStart: volumes_.record_start = v; break;
    case AlertKind::RecordStop: volumes_.record_stop = v; break;
    case AlertKind::TasksUpdated: volumes_.update = v; break;
    case AlertKind::Working: volumes_.working = v; break;
    default: volumes_.complete = v; break;
  }
  if (volumes_.update <= 0.0f) tasks_updated_at.reset();
  publish_recording();
}

float AlertManager::volume_of(AlertKind kind) const {
  switch (kind) {
    case AlertKind::RecordStart: return volumes_.record_start;
    case AlertKind::RecordStop: return volumes_.record_stop;
    case AlertKind::TasksUpdated: return volumes_.update;
    case AlertKind::Working: return volumes_.working;
    default: return volumes_.complete;
  }
}

void AlertManager::toggle() {
  enabled = !enabled;
  if (!enabled) {
    tasks_updated_at.reset();
    if (pending_) {
      for (auto& [id, e] : pending_->entries) e.audible = false;
    }
  }
  publish_recording();
}

std::vector<SettledCompletion> AlertManager::update(const Activities& panes) {
  return observe(panes, clock(), completion_is_heuristic_for);
}

std::vector<SettledCompletion> AlertManager::observe(const Activities& panes, Instant now,
                                                     const std::function<bool(const std::string&)>& heuristic) {
  struct Candidate {
    std::string id;
    Entry entry;
  };
  // 1. Transitions against the previous frame.
  std::map<std::string, Activity> seen;
  std::vector<Candidate> candidates;
  for (const auto& [id, now_activity] : panes) {
    seen[id] = now_activity;
    auto prev_it = last_activity_.find(id);
    const std::optional<Activity> prev =
        prev_it == last_activity_.end() ? std::nullopt : std::optional<Activity>(prev_it->second);
    last_activity_[id] = now_activity;
    if (!prev) continue;
    std::optional<AlertKind> kind;
    if (*prev == Activity::Working && now_activity == Activity::Finished) kind = AlertKind::Complete;
    else if ((*prev == Activity::Working || *prev == Activity::Finished) && now_activity == Activity::Waiting)
      kind = AlertKind::Waiting;
    else if ((*prev == Activity::Waiting || *prev == Activity::Finished) && now_activity == Activity::Working)
      kind = AlertKind::Working;
    if (!kind) continue;
    const auto confidence = *kind == AlertKind::Complete && heuristic(id) ? CompletionConfidence::Heuristic
                                                                          : CompletionConfidence::Confirmed;
    candidates.push_back({id, Entry{*kind, confidence, enabled && volume_of(*kind) > 0.0f}});
  }
  // 2-3. Agents that are gone, or offline.
  std::erase_if(last_activity_, [&](const auto& e) { return !seen.count(e.first); });
  std::erase_if(announced_, [&](const std::string& id) {
    auto it = seen.find(id);
    return it == seen.end() || it->second == Activity::Offline;
  });
  // 4. Entries whose agent left the state that raised them.
  if (pending_) {
    std::erase_if(pending_->entries, [&](const auto& e) {
      auto it = seen.find(e.first);
      return it == seen.end() || !still_holds(e.second.kind, it->second);
    });
    if (pending_->entries.empty()) pending_.reset();
  }
  // 5. Decide a batch that has waited long enough.
  std::optional<std::pair<AlertKind, CompletionConfidence>> cue;
  if (pending_ && now - pending_->opened >= CONFIRM_AFTER) {
    for (const auto& [id, e] : pending_->entries) {
      if (e.audible && enabled && (!cue || e.kind >= cue->first)) cue = std::pair(e.kind, e.confidence);
      if (e.kind == AlertKind::Working) announced_.erase(id);
      if (e.kind == AlertKind::Complete && announced_.insert(id).second) settled_.push_back({id, e.confidence});
    }
    pending_.reset();
  }
  // 6. This frame's candidates join (or open) the batch.
  for (auto& c : candidates) {
    if (c.entry.kind == AlertKind::Complete && announced_.count(c.id)) continue;
    if (!pending_) pending_ = Batch{now, {}};
    pending_->entries.insert_or_assign(c.id, c.entry);
  }
  if (cue) {
    // 7. An activity cue wins over a waiting tasks-updated cue.
    tasks_updated_at.reset();
    float volume = volume_of(cue->first);
    if (cue->first == AlertKind::Complete && cue->second == CompletionConfidence::Heuristic) volume *= 0.4f;
    if (volume > 0.0f) play(Cue{cue->first, active_cue(cue->first), volume});
  } else if (!pending_ && tasks_updated_at) {
    // 8. The tasks-updated cue, once the burst of plan changes has settled.
    if (update_wait(now) == milliseconds::zero()) {
      tasks_updated_at.reset();
      if (enabled && volumes_.update > 0.0f) {
        last_update_cue_at_ = now;
        play(Cue{AlertKind::TasksUpdated, active_cue(AlertKind::TasksUpdated), volumes_.update});
      }
    }
  }
  return std::exchange(settled_, {});
}

std::optional<milliseconds> AlertManager::update_wait(Instant now) const {
  if (!tasks_updated_at) return std::nullopt;
  milliseconds wait = floor_ms(UPDATE_SETTLE - (now - *tasks_updated_at));
  if (last_update_cue_at_) wait = std::max(wait, floor_ms(UPDATE_SPACING - (now - *last_update_cue_at_)));
  return wait;
}

std::optional<milliseconds> AlertManager::next_poll_after() const { return next_poll_after(clock()); }

std::optional<milliseconds> AlertManager::next_poll_after(Instant now) const {
  if (pending_) return floor_ms(CONFIRM_AFTER - (now - pending_->opened));
  return update_wait(now);
}

bool completion_is_heuristic_for(const std::string& agent_id) {
  auto handle = agent_pty::PANE_REGISTRY.get(agent_id);
  return !handle || handle->completion_is_heuristic();
}

// ---- the player --------------------------------------------------------------

theme::ActivitySound active_cue(AlertKind kind) {
  const theme::ThemeDefinition t = theme::active_theme();
  switch (kind) {
    case AlertKind::RecordStart: return t.record_start_sound.value_or(t.working_sound);
    case AlertKind::RecordStop: return t.record_stop_sound.value_or(t.complete_sound);
    case AlertKind::TasksUpdated: return t.update_sound;
    case AlertKind::Waiting: return theme::ActivitySound::classic;
    case AlertKind::Working: return t.working_sound;
    case AlertKind::Complete: return t.complete_sound;
  }
  return t.complete_sound;
}

std::vector<std::int16_t> render(const Cue& cue) {
  // Two short notes: rising for starts, falling for ends; each family
  // shifts the pitch a little.
  const double family = static_cast<double>(static_cast<int>(cue.sound));
  const double base = 440.0 * std::pow(2.0, family / 12.0);
  double first = base, second = base;
  double seconds = 0.3;
  switch (cue.kind) {
    case AlertKind::Working: second = base * 1.5; break;
    case AlertKind::Complete: first = base * 1.5; second = base; seconds = 0.45; break;
    case AlertKind::Waiting: first = base * 1.25; second = base * 1.25; break;
    case AlertKind::TasksUpdated: first = base * 2; second = base * 2; seconds = 0.18; break;
    case AlertKind::RecordStart: second = base * 2; seconds = 0.25; break;
    case AlertKind::RecordStop: first = base * 2; seconds = 0.25; break;
  }
  const std::size_t n = static_cast<std::size_t>(seconds * SAMPLE_RATE);
  std::vector<std::int16_t> out(n);
  const double volume = std::clamp(static_cast<double>(cue.volume), 0.0, 1.0);
  constexpr double kPi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / SAMPLE_RATE;
    const double f = i < n / 2 ? first : second;
    const double envelope = std::sin(kPi * static_cast<double>(i) / static_cast<double>(n));
    out[i] = static_cast<std::int16_t>(std::lround(std::sin(2 * kPi * f * t) * envelope * volume * 12000.0));
  }
  return out;
}

namespace {
// ALSA writes its own complaints to standard error; a machine without a
// sound card is normal here, so they are kept quiet.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

bool play_alsa(const std::string& device, const Cue& cue) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(quiet_alsa_errors); });
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
  bool ok = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, SAMPLE_RATE, 1,
                               200000) >= 0;
  if (ok) {
    const auto samples = render(cue);
    std::size_t done = 0;
    while (done < samples.size()) {
      auto wrote = snd_pcm_writei(pcm, samples.data() + done, samples.size() - done);
      if (wrote < 0) wrote = snd_pcm_recover(pcm, static_cast<int>(wrote), 1);
      if (wrote < 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(wrote);
    }
    if (ok) snd_pcm_drain(pcm);
  }
  snd_pcm_close(pcm);
  return ok;
}

namespace {

struct Player {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Cue> slot;  // the queue's one place
  Output output;
  bool started = false;
  bool playing = false;  // a cue is in the output now
};

Player& player() {
  static Player* p = new Player();  // the thread outlives static destruction
  return *p;
}

void default_output(const Cue& cue) {
  static std::atomic<bool> noted{false};
  if (!play_alsa("default", cue) && !noted.exchange(true)) {
    spdlog::info("no sound device for activity cues; they stay silent");
  }
}

void player_loop() {
  pthread_setname_np(pthread_self(), "alert-sound");
  auto& p = player();
  for (;;) {
    Cue cue;
    Output out;
    {
      std::unique_lock lock(p.mu);
      p.cv.wait(lock, [&] { return p.slot.has_value(); });
      cue = *std::exchange(p.slot, std::nullopt);
      out = p.output;
      p.playing = true;
    }
    try {
      if (out) out(cue);
      else default_output(cue);
    } catch (...) {
      // A failing output loses this cue only.
    }
    {
      std::lock_guard lock(p.mu);
      p.playing = false;
    }
    p.cv.notify_all();
  }
}

// At exit the sound library tears itself down; a cue still in its hands
// would then crash the process, so exit waits (briefly) for the player.
void wait_for_player_at_exit() {
  auto& p = player();
  std::unique_lock lock(p.mu);
  p.cv.wait_for(lock, std::chrono::seconds(2), [&] { return !p.playing && !p.slot; });
}

}  // namespace

void set_output(Output out) {
  auto& p = player();
  std::lock_guard lock(p.mu);
  p.output = std::move(out);
}

void play(const Cue& cue) {
  auto& p = player();
  {
    std::lock_guard lock(p.mu);
    if (!p.started) {
      p.started = true;
      try {
        std::thread(player_loop).detach();
      } catch (...) {
        return;  // no player: every cue is dropped
      }
      std::atexit(wait_for_player_at_exit);
    }
    if (p.slot) return;  // the queue is full: dropped
    p.slot = cue;
  }
  p.cv.notify_all();
}

}  // namespace alerts
