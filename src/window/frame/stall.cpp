#include "frame/stall.hpp"

#include <imgui.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

#include "theme/active.hpp"

namespace stall {

namespace {

constexpr std::array<std::string_view, kSectionCount> kNames = {
    "frame start",      "state snapshot",  "frame services",  "pane lifecycle",     "cli update checks",
    "name suggestions", "terminal output", "alert sounds",    "attention verdicts", "taskbar badge",
    "guide snapshot",   "frame setup",     "sidebar",         "workspace shell",    "workspace topbar",
    "agent cards",      "card chrome",     "card actions",    "card identity",      "card strips",
    "card terminal",    "term links",      "term input",      "term forward",       "term search",
    "term snapshot",    "term emit",       "modals",          "drawers",            "terminal reflow",
    "pty resize",       "outside the frame"};

struct Open {
  Section section;
  Clock::time_point since;
};
struct WorstCall {
  std::string_view label;
  Clock::duration took;
};

// UI-thread state.
thread_local std::optional<Open> t_open;
thread_local std::optional<WorstCall> t_worst;
thread_local std::optional<Clock::time_point> t_closed;

std::atomic<std::uint64_t> g_frames{0};
std::atomic<bool> g_probe{false};

struct Ring {
  std::mutex mu;
  std::deque<Stall> recent;
  std::uint64_t total = 0;
  std::optional<Stall> longest;
};
Ring& ring() {
  static Ring r;
  return r;
}

std::atomic<NowFn> g_now{nullptr};
std::atomic<ObserverFn> g_observer{nullptr};

void observe(Section s) {
  if (auto o = g_observer.load(std::memory_order_acquire)) o(s);
}

void switch_to(Section s) {
  const auto now = detail::now();
  auto prev = std::exchange(t_open, Open{s, now});
  if (prev) record(prev->section, now - prev->since, now);
  observe(s);
}

}  // namespace

std::string_view section_name(Section s) {
  const auto i = static_cast<std::size_t>(s);
  return i < kNames.size() ? kNames[i] : std::string_view("frame start");
}

namespace detail {

Clock::time_point now() {
  auto f = g_now.load(std::memory_order_acquire);
  return f ? f() : Clock::now();
}

void offer_call(std::string_view label, Clock::duration took) {
  if (!t_worst || took > t_worst->took) t_worst = WorstCall{label, took};
}

}  // namespace detail

FrameGuard FrameGuard::open(ImGuiContext*, bool repaint_was_due) {
  const auto now = detail::now();
  auto closed = std::exchange(t_closed, std::nullopt);
  if (repaint_was_due && closed) record(Section::OutsideTheFrame, now - *closed, now);
  g_frames.fetch_add(1, std::memory_order_relaxed);
  t_open = Open{Section::FrameStart, now};
  observe(Section::FrameStart);
  return FrameGuard();
}

FrameGuard::~FrameGuard() {
  if (!live_) return;
  const auto now = detail::now();
  if (auto open = std::exchange(t_open, std::nullopt)) record(open->section, now - open->since, now);
  t_closed = now;
}

void mark(Section s) { switch_to(s); }

void mark_probe(Section s) {
  if (g_probe.load(std::memory_order_relaxed)) switch_to(s);
}

void set_probe_sections(bool on) { g_probe.store(on, std::memory_order_relaxed); }
bool probe_sections() { return g_probe.load(std::memory_order_relaxed); }

void record(Section s, Clock::duration took, Clock::time_point now) {
  auto worst = std::exchange(t_worst, std::nullopt);
  if (took < kThreshold) return;
  std::optional<std::string_view> call;
  if (worst && worst->took * 2 >= took) call = worst->label;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  const auto millis = ms > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                       : static_cast<std::uint32_t>(ms);
  spdlog::warn("the UI thread stalled: the window was unresponsive for this long section={} call={} millis={}",
               section_name(s), call ? *call : std::string_view("-"), millis);
  Stall st{now, call, millis, s};
  auto& r = ring();
  std::lock_guard lock(r.mu);
  if (r.recent.size() >= kKept) r.recent.pop_front();
  r.recent.push_back(st);
  if (r.total < std::numeric_limits<std::uint64_t>::max()) ++r.total;
  if (!r.longest || st.millis > r.longest->millis) r.longest = st;
}

std::uint64_t frames() { return g_frames.load(std::memory_order_relaxed); }

History history() {
  auto& r = ring();
  std::lock_guard lock(r.mu);
  return History{std::vector<Stall>(r.recent.begin(), r.recent.end()), r.total, r.longest};
}

std::string duration_text(std::uint32_t millis) {
  if (millis < 1000) return fmt::format("{} ms", millis);
  return fmt::format("{:.1f} s", static_cast<double>(millis) / 1000.0);
}

std::string spoken_place(const Stall& s) {
  if (s.call) return fmt::format("{} · {}", section_name(s.section), *s.call);
  return std::string(section_name(s.section));
}

std::string spoken_age(std::uint64_t seconds) {
  if (seconds < 60) return "just now";
  if (seconds < 3600) return fmt::format("{} min ago", seconds / 60);
  return fmt::format("{} h ago", seconds / 3600);
}

namespace {
std::uint64_t age_seconds(const Stall& s, Clock::time_point now) {
  if (now <= s.at) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - s.at).count());
}
}  // namespace

std::vector<std::string> listed(const History& h, Clock::time_point now) {
  std::vector<std::string> out;
  for (auto it = h.recent.rbegin(); it != h.recent.rend() && out.size() < 8; ++it) {
    out.push_back(fmt::format("{} — {}  ·  {}", duration_text(it->millis), spoken_place(*it),
                              spoken_age(age_seconds(*it, now))));
  }
  return out;
}

std::string report(const History& h, std::uint64_t frames, Clock::time_point now) {
  std::string out = fmt::format("Wendrix UI stalls: {} in {} frames\n", h.total, frames);
  if (h.longest) out += fmt::format("longest: {} in {}\n", duration_text(h.longest->millis), spoken_place(*h.longest));
  for (auto it = h.recent.rbegin(); it != h.recent.rend(); ++it) {
    out += fmt::format("  {} — {} ({})\n", duration_text(it->millis), spoken_place(*it),
                       spoken_age(age_seconds(*it, now)));
  }
  return out;
}

void render_stall_section() {
  const auto h = history();
  const auto frame_count = frames();
  const auto now = detail::now();
  const auto pal = theme::palette();
  auto colour = [](theme::Color32 c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); };
  if (h.total == 0) {
    ImGui::TextUnformatted(fmt::format("No stalls recorded across {} frames.", frame_count).c_str());
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.text_dim));
    ImGui::TextWrapped(
        "This watches the work Wendrix does each frame, and the wait between frames whenever the next one was "
        "already due — so a pause caused by the graphics driver, the embedded browser or the window system is "
        "caught here too, listed as \"outside the frame\". Time spent genuinely idle is not counted.");
    ImGui::PopStyleColor();
    return;
  }
  if (h.longest) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.warning));
    ImGui::TextUnformatted(
        fmt::format("Longest freeze: {} in {}", duration_text(h.longest->millis), spoken_place(*h.longest)).c_str());
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 2));
  }
  ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.text_dim));
  ImGui::TextUnformatted(fmt::format("{} in {} frames drawn", h.total, frame_count).c_str());
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 6));
  for (const auto& line : listed(h, now)) ImGui::TextUnformatted(line.c_str());
  ImGui::Dummy(ImVec2(0, 6));
  if (ImGui::Button("Copy report")) ImGui::SetClipboardText(report(h, frame_count, now).c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy the full list, so it can be pasted into a bug report");
}

void set_clock(NowFn now) { g_now.store(now, std::memory_order_release); }

void set_section_observer(ObserverFn observer) { g_observer.store(observer, std::memory_order_release); }

void reset_for_tests() {
  auto& r = ring();
  {
    std::lock_guard lock(r.mu);
    r.recent.clear();
    r.total = 0;
    r.longest.reset();
  }
  g_frames.store(0);
  t_open.reset();
  t_worst.reset();
  t_closed.reset();
}

}  // namespace stall
