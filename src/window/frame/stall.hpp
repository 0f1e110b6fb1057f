#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ImGuiContext;

// The UI-thread stall watchdog: every frame is cut into named sections, and a
// section of 250 ms or more is logged and kept in a short process-wide
// history, with the slowest timed call made inside it.
namespace stall {

using Clock = std::chrono::steady_clock;

enum class Section : std::uint8_t {
  FrameStart = 0,
  StateSnapshot,
  FrameServices,
  PaneLifecycle,
  CliUpdateChecks,
  NameSuggestions,
  TerminalOutput,
  AlertSounds,
  AttentionVerdicts,
  TaskbarBadge,
  GuideSnapshot,
  FrameSetup,
  Sidebar,
  WorkspaceShell,
  WorkspaceTopbar,
  AgentCards,
  CardChrome,
  CardActions,
  CardIdentity,
  CardStrips,
  CardTerminal,
  TermLinks,
  TermInput,
  TermForward,
  TermSearch,
  TermSnapshot,
  TermEmit,
  Modals,
  Drawers,
  TerminalReflow,
  PtyResize,
  OutsideTheFrame,
};
inline constexpr std::size_t kSectionCount = 32;
std::string_view section_name(Section s);

inline constexpr std::chrono::milliseconds kThreshold{250};
inline constexpr std::size_t kKept = 32;

struct Stall {
  Clock::time_point at;
  std::optional<std::string_view> call;  // the label of the call blamed
  std::uint32_t millis = 0;
  Section section = Section::FrameStart;
};

// Begins a frame; dropping it ends the frame. `repaint_was_due`: the toolkit
// asked for this frame during the previous pass, so the gap since the last
// frame's end is charged to "outside the frame".
class FrameGuard {
 public:
  static FrameGuard open(ImGuiContext* ctx, bool repaint_was_due);
  FrameGuard(FrameGuard&& other) noexcept : live_(std::exchange(other.live_, false)) {}
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;
  FrameGuard& operator=(FrameGuard&&) = delete;
  ~FrameGuard();

 private:
  FrameGuard() = default;
  bool live_ = true;
};

// Closes the running section and opens `s`.
void mark(Section s);
// The same, only while the probe switch is on.
void mark_probe(Section s);
void set_probe_sections(bool on);
bool probe_sections();

// Books a finished section.
void record(Section s, Clock::duration took, Clock::time_point now);

// Runs `op`, times it and offers it as the slowest call of the section.
template <class F>
decltype(auto) call(std::string_view label, F&& op);

// The frames begun so far.
std::uint64_t frames();

struct History {
  std::vector<Stall> recent;  // oldest first, at most 32
  std::uint64_t total = 0;
  std::optional<Stall> longest;
};
History history();

// Text forms.
std::string duration_text(std::uint32_t millis);
std::string spoken_place(const Stall& s);
std::string spoken_age(std::uint64_t seconds);
// The Settings section's list: up to 8 stalls, newest first.
std::vector<std::string> listed(const History& h, Clock::time_point now);
// The plain-text report the Settings section copies.
std::string report(const History& h, std::uint64_t frames, Clock::time_point now);

// The Settings section body.
void render_stall_section();

// ---- injection points -----------------------------------------------------

// The clock the watchdog reads (null: the steady clock).
using NowFn = Clock::time_point (*)();
void set_clock(NowFn now);
// Called with every section a mark or a frame opens, on the UI thread (null:
// nobody). Plain function pointers: a section switch allocates nothing.
using ObserverFn = void (*)(Section);
void set_section_observer(ObserverFn observer);
// Forgets the history and the counters (tests).
void reset_for_tests();

namespace detail {
Clock::time_point now();
void offer_call(std::string_view label, Clock::duration took);
}  // namespace detail

template <class F>
decltype(auto) call(std::string_view label, F&& op) {
  struct Timer {
    std::string_view label;
    Clock::time_point start = detail::now();
    ~Timer() { detail::offer_call(label, detail::now() - start); }
  } timer{label};
  return std::forward<F>(op)();
}

}  // namespace stall
