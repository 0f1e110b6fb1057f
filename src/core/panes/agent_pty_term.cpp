#include "panes/agent_pty_term.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/engine_driver.hpp"
#include "backend/keys.hpp"
#include "backend/pty_host/client.hpp"
#include "backend/session_table.hpp"
#include "core/engines/engine_install.hpp"
#include "plugins.hpp"
#include "ports.hpp"
#include "prompt_store.hpp"
#include "sjson/error.hpp"
#include "util/fs.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace agent_pty {

namespace {
std::atomic<void (*)(std::uint32_t)> g_section_probe{nullptr};
void section_probe(std::uint32_t section) {
  if (auto* probe = g_section_probe.load(std::memory_order_acquire)) probe(section);
}
}  // namespace

void set_section_probe(void (*probe)(std::uint32_t section)) { g_section_probe.store(probe, std::memory_order_release); }

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr Duration WATCHDOG_PERIOD = 200ms;
constexpr Duration RESIZE_SETTLE = 140ms;
constexpr auto RESUME_HINT_SECONDS = 44;
constexpr Duration RESUME_HINT_FRESH_OUTPUT = 450ms;
constexpr Duration ECHO_WAIT = 8s;
constexpr Duration INPUT_QUIET = 250ms;
constexpr Duration RESIZE_QUIET = 1500ms;
constexpr std::size_t TRUST_TAIL_MAX = 16000;
constexpr std::string_view TRUST_QUESTION = "doyoutrustthecontentsofthisdirectory?";
constexpr std::string_view PROGRESS_BUSY = "\x1b]9;4;3\x07";
constexpr std::string_view PROGRESS_IDLE = "\x1b]9;4;0\x07";

// Walks bytes past escapes: ESC [ ... final (and a legacy mouse report's
// three bytes after a bare ESC [ M), ESC O and one byte, ESC and one byte.
class EscapeSkipper {
 public:
  // True when the byte belongs to an escape.
  bool skip(unsigned char b) {
    switch (state_) {
      case State::Ground:
        if (b != 0x1b) return false;
        state_ = State::Esc;
        return true;
      case State::Esc:
        if (b == '[') {
          state_ = State::Csi;
          params_ = false;
        } else if (b == 'O') {
          state_ = State::Skip;
          left_ = 1;
        } else {
          state_ = State::Ground;
        }
        return true;
      case State::Csi:
        if (b >= 0x40 && b <= 0x7e) {
          if (b == 'M' && !params_) {
            state_ = State::Skip;
            left_ = 3;
          } else {
            state_ = State::Ground;
          }
        } else if (b >= 0x20 && b <= 0x3f) {
          params_ = true;
        }
        return true;
      case State::Skip:
        if (--left_ == 0) state_ = State::Ground;
        return true;
    }
    return false;
  }

 private:
  enum class State : std::uint8_t { Ground, Esc, Csi, Skip };
  State state_ = State::Ground;
  bool params_ = false;
  int left_ = 0;
};

bool echo_space(unsigned char b) { return b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }

// The trust tail without escapes (each byte one character), without white
// space, in lower case.
std::string collapse_for_trust(std::string_view tail) {
  std::string plain;
  for (std::size_t i = 0; i < tail.size();) {
    const unsigned char b = static_cast<unsigned char>(tail[i]);
    if (b != 0x1b) {
      plain += tail[i++];
      continue;
    }
    if (i + 1 >= tail.size()) break;
    const char kind = tail[i + 1];
    if (kind == ']') {
      std::size_t j = i + 2;
      while (j < tail.size() && tail[j] != '\x07' && !(tail[j] == '\x1b' && j + 1 < tail.size() && tail[j + 1] == '\\')) ++j;
      if (j >= tail.size()) break;
      i = tail[j] == '\x07' ? j + 1 : j + 2;
    } else if (kind == '[') {
      std::size_t j = i + 2;
      while (j < tail.size() && tail[j] >= 0x30 && tail[j] <= 0x3f) ++j;
      while (j < tail.size() && tail[j] >= 0x20 && tail[j] <= 0x2f) ++j;
      i = std::min(j + 1, tail.size());
    } else {
      ++i;
    }
  }
  std::string lossy = util::utf8::lossy(plain);
  std::string out;
  for (std::size_t i = 0; i < lossy.size();) {
    char32_t c = util::utf8::next(lossy, i);
    if (util::utf8::is_space(c)) continue;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    util::utf8::append(out, c);
  }
  return out;
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// Creates dir with its missing parents; the folders made here get mode 0700
// when owner_only is set, folders that existed are left alone.
tl::expected<void, std::string> create_folders(const fs::path& dir, bool owner_only) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(dir, ec);
  if (ec) return tl::unexpected(ec.message());
  if (owner_only) {
    for (const auto& p : missing) {
      if (::chmod(p.c_str(), 0700) != 0) return tl::unexpected(util::fs::errno_text(errno));
    }
  }
  return {};
}

// The element after the first "--model", if any.
std::optional<std::string> model_of(const std::vector<std::string>& argv) {
  auto it = std::find(argv.begin(), argv.end(), "--model");
  if (it == argv.end() || it + 1 == argv.end()) return std::nullopt;
  return *(it + 1);
}

std::string new_pane_id() {
  std::string id = util::random::uuid_v4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

// Every 200 ms: a working turn that went quiet long enough is finished.
void run_quiet_watchdog(const std::shared_ptr<std::atomic<bool>>& stop, const std::shared_ptr<TrackerSlot>& tracker,
                        const std::shared_ptr<std::atomic<bool>>& alive, const ClockPtr& clock) {
  for (;;) {
    std::this_thread::sleep_for(WATCHDOG_PERIOD);
    if (stop->load(std::memory_order_acquire)) return;
    bool changed = false;
    {
      std::lock_guard lock(tracker->mu);
      if (alive->load(std::memory_order_acquire)) changed = tracker->value.quiet_check(clock->now());
    }
    if (changed) note_activity_changed();
  }
}

}  // namespace

std::string_view role_marker(TurnRole role) {
  return role == TurnRole::User ? std::string_view("\x1b]8;;wendrix-role:user\x1b\\")
                                : std::string_view("\x1b]8;;wendrix-role:assistant\x1b\\");
}

void publish_title(Shared<std::optional<std::string>>& slot, const term_tap::TitleCapture& capture) {
  if (capture.kind == term_tap::TitleCapture::Kind::NoEvent) return;
  slot.set(capture.kind == term_tap::TitleCapture::Kind::Set ? std::optional<std::string>(capture.title)
                                                             : std::nullopt);
}

void feed_segmented(term::Processor& parser, term::Term& grid, EchoState& echo,
                    std::optional<TurnRole>& applied_role, term_tap::TitleCapture& capture, std::string_view bytes) {
  struct Segment {
    TurnRole role;
    std::size_t start, end;
  };
  std::vector<Segment> segments;
  TurnRole role = echo.kind == EchoState::Kind::EchoLine ? TurnRole::User : TurnRole::Assistant;
  std::size_t seg_start = 0;
  std::optional<std::size_t> match_start;  // where the match began, in this chunk
  EscapeSkipper esc;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (esc.skip(b)) continue;
    if (echo.kind == EchoState::Kind::Pending) {
      if (echo.needle.empty()) {
        echo = EchoState{};
        continue;
      }
      const unsigned char want = static_cast<unsigned char>(echo.needle[echo.pos]);
      if (b == want || (echo_space(b) && echo_space(want))) {
        if (echo.pos == 0) match_start = i;
        if (++echo.pos == echo.needle.size()) {
          const std::size_t boundary = match_start ? *match_start : seg_start;
          if (boundary > seg_start) segments.push_back({role, seg_start, boundary});
          seg_start = boundary;
          role = TurnRole::User;
          echo = EchoState{EchoState::Kind::EchoLine, {}, 0};
        }
      } else if (!(echo.pos > 0 && echo_space(b))) {
        echo.pos = 0;
        match_start.reset();
      }
    } else if (echo.kind == EchoState::Kind::EchoLine && b == '\n') {
      segments.push_back({TurnRole::User, seg_start, i + 1});
      seg_start = i + 1;
      role = TurnRole::Assistant;
      echo = EchoState{};
    }
  }
  segments.push_back({role, seg_start, bytes.size()});
  term_tap::TitleTap tap(grid, capture);
  for (const auto& seg : segments) {
    if (seg.end <= seg.start) continue;
    if (!applied_role || *applied_role != seg.role) {
      parser.advance(tap, role_marker(seg.role));
      applied_role = seg.role;
    }
    parser.advance(tap, bytes.substr(seg.start, seg.end - seg.start));
  }
}

LocalAgentTerm::LocalAgentTerm(backend::process::PtyProc process, std::uint16_t cols, std::uint16_t rows,
                               ClockPtr clock)
    : clock_(std::move(clock)),
      process_(std::move(process)),
      replies_(std::make_shared<term::ReplyChannel>()),
      grid_(term::Config{}, cols, rows, std::make_shared<term::ProxyListener>(replies_)),
      parser_([c = clock_] { return c->now(); }),
      cols_(cols),
      rows_(rows) {}

tl::expected<std::unique_ptr<LocalAgentTerm>, std::string> LocalAgentTerm::connect_with(
    std::string agent_id, model::LaunchSpec spec, std::uint16_t cols, std::uint16_t rows, std::function<void()> wake,
    PaneOrigin origin, ClockPtr clock) {
  if (!clock) clock = system_clock();
  if (spec.argv.empty()) return tl::unexpected(std::string("connect_local: launch spec has empty argv"));
  const std::optional<std::string> resume_id = backend::session_table::resume_id_from_argv(spec.engine, spec.argv);
  std::optional<std::string> provider_session_id;
  if (!trim(spec.provider_session_id).empty()) provider_session_id = spec.provider_session_id;
  else provider_session_id = resume_id;

  const fs::path workdir(spec.cwd);
  if (auto made = create_folders(workdir, false); !made) {
    return tl::unexpected(fmt::format("create working folder {}: {}", spec.cwd, made.error()));
  }
  const bool adopt = origin.kind == PaneOrigin::Kind::Adopt;
  if (!adopt) {
    // The generated files carry tokens: owner-only, written whole.
    for (const auto& [path, content] : spec.files) {
      const fs::path file(path);
      if (file.has_parent_path()) {
        if (auto made = create_folders(file.parent_path(), true); !made) {
          return tl::unexpected(fmt::format("create config folder {}: {}", file.parent_path().string(), made.error()));
        }
      }
      util::fs::WriteOptions opts;
      opts.mode = 0600;
      opts.exact_mode = true;
      opts.unique_tmp = true;
      if (auto wrote = util::fs::write_atomic(file, content, opts); !wrote) {
        return tl::unexpected(fmt::format("write generated CLI config {}: {}", path, wrote.error()));
      }
    }
  }

  std::map<std::string, std::string> env = spec.env;
  if (auto key = backend::keys::resolve_for_model(spec.engine, model_of(spec.argv))) env[key->first] = key->second;
  plugins::apply_child_env_map(env);
  const bool builtin = backend::engine_driver::BuiltinEngineId::from_id(spec.engine).has_value();
  if (!builtin) env = core::engine_install::restricted_subprocess_environment(env);

  std::vector<std::string> argv = spec.argv;
  argv.insert(argv.end(), spec.first_prompt_argv.begin(), spec.first_prompt_argv.end());
  const bool scrollback_bar = !(spec.engine == "grok" && std::find(argv.begin(), argv.end(), "--minimal") == argv.end());

  backend::process::PtySpawn request;
  request.argv = argv;
  request.cwd = spec.cwd;
  request.env.assign(env.begin(), env.end());
  request.inherit_parent_env = builtin;
  request.cols = cols;
  request.rows = rows;

  auto repaint_requested = std::make_shared<std::atomic<bool>>(false);
  auto notifier = [repaint_requested, wake = std::move(wake)] {
    if (!repaint_requested->exchange(true, std::memory_order_acq_rel) && wake) wake();
  };

  std::uint64_t replay = 0;
  std::optional<backend::process::PtyProc> proc;
  if (adopt) {
    auto attached = backend::pty_host::client::attach_for_pane(origin.pane_id, notifier);
    if (!attached) return tl::unexpected(attached.error());
    replay = attached->replay_bytes;
    proc.emplace(std::move(attached->proc));
  } else {
    auto started = backend::pty_host::client::spawn_for_pane(new_pane_id(), agent_id, spec.session_generation, request,
                                                             origin.policy, notifier);
    if (!started) return tl::unexpected(started.error());
    proc.emplace(std::move(*started));
  }

  std::unique_ptr<LocalAgentTerm> pane(new LocalAgentTerm(std::move(*proc), cols, rows, clock));
  LocalAgentTerm& p = *pane;
  p.agent_id_ = agent_id;
  p.engine_ = spec.engine;
  p.workdir_ = workdir;
  p.session_generation_ = spec.session_generation;
  p.provider_session_id_ = std::move(provider_session_id);
  p.resumed_ = resume_id.has_value();
  p.scrollback_bar_ = scrollback_bar;
  p.survival_ = adopt ? backend::pty_host::policy::SurvivalPolicy::Online : origin.policy;
  p.alive_ = p.process_.alive_flag();
  p.child_pid_ = p.process_.child_pid();
  p.repaint_requested_ = repaint_requested;

  auto ends = make_inject_channel();
  p.inject_write_queue_ = std::make_shared<OutputChannel>();

  p.created_at_ = clock->now();
  p.slots_ = PaneSlots::make(ActivityTracker::for_terminal(p.created_at_, spec.engine), p.created_at_);
  p.slots_.alive = p.alive_;
  p.watchdog_stop_ = std::make_shared<std::atomic<bool>>(false);
  p.output_gap_ = std::make_shared<Shared<std::optional<Duration>>>();
  p.last_input_at_ = std::make_shared<Shared<std::optional<Instant>>>();
  p.composing_since_ = std::make_shared<Shared<std::optional<Instant>>>();

  p.replay_remaining_ = replay;
  p.resize_nudge_pending_ = replay != 0;
  p.resize_debounce_ = p.process_.hosted() != nullptr;

  auto [steer_key, confirm_key] = engine_inject_keys(spec.engine);
  InjectWorkerArgs args{ends.receiver,
                        p.inject_write_queue_,
                        p.slots_.tracker,
                        p.slots_.bracketed_paste,
                        p.last_input_at_,
                        p.slots_.last_output,
                        p.composing_since_,
                        10s,
                        120s,
                        steer_key,
                        confirm_key,
                        clock};
  // Until the pane is returned, a failure drops it, which kills the child.
  if (auto started = start_pane_thread("inject-" + agent_id, [args] { run_inject_worker_with_steer(args); });
      !started) {
    return tl::unexpected("spawn inject worker: " + started.error());
  }
  p.inject_sender_ = ends.sender;
  auto watchdog = [stop = p.watchdog_stop_, tracker = p.slots_.tracker, alive = p.alive_, clock] {
    run_quiet_watchdog(stop, tracker, alive, clock);
  };
  if (auto started = start_pane_thread("", watchdog); !started) {
    return tl::unexpected("spawn quiet watchdog: " + started.error());
  }

  PANE_REGISTRY.insert(agent_id, p.inject_handle());
  if (p.child_pid_) ports::note_pane_root(agent_id, *p.child_pid_);
  return pane;
}

LocalAgentTerm::~LocalAgentTerm() {
  if (alive_) alive_->store(false, std::memory_order_release);
  // The handle is registered only once the start has gone through; a newer
  // pane of the same agent keeps its entry (the instants differ).
  if (inject_sender_) {
    unregister_pane(agent_id_, created_at_);
    ports::forget_pane(agent_id_, child_pid_);
  }
  if (watchdog_stop_) watchdog_stop_->store(true, std::memory_order_release);
  process_.kill();
  // The inject worker's next hand-over is refused, which ends it.
  if (inject_write_queue_) inject_write_queue_->close();
  note_activity_changed();
}

// ---- the pane interface ----------------------------------------------------

void LocalAgentTerm::sweep_survival(bool core_busy, Instant at) {
  using backend::pty_host::policy::SurvivalPolicy;
  if (survival_ == SurvivalPolicy::Off) return;
  const bool idle = survival_ == SurvivalPolicy::Working && activity() != Activity::Working && !core_busy &&
                    inject_write_queue_->size() == 0;
  const bool armed = process_.armed();
  if (idle) {
    if (!survival_idle_since_) survival_idle_since_ = at;
    const auto limit = std::chrono::seconds(engine_ == "kimi-code" ? 30 : 600);
    if (armed && std::chrono::duration_cast<std::chrono::seconds>(at - *survival_idle_since_) >= limit) {
      process_.request_arm(false);
    }
    return;
  }
  survival_idle_since_.reset();
  if (!armed) process_.request_arm(true);
}

Activity LocalAgentTerm::activity() const { return slots_.tracker->get().activity; }

bool LocalAgentTerm::resume_hint_active() {
  if (!resumed_ || resume_hint_expired_.load(std::memory_order_acquire)) return false;
  const Instant t = now();
  if (std::chrono::duration_cast<std::chrono::seconds>(t - created_at_).count() > RESUME_HINT_SECONDS) {
    resume_hint_expired_.store(true, std::memory_order_release);
    return false;
  }
  if (!slots_.last_output_at->get()) return true;
  if (t - slots_.last_output->get() < RESUME_HINT_FRESH_OUTPUT) return true;
  resume_hint_expired_.store(true, std::memory_order_release);
  return false;
}

pane::WheelPreference LocalAgentTerm::wheel_preference() const {
  return engine_ == "opencode" ? pane::WheelPreference::AltScreenLineKeys : pane::WheelPreference::Standard;
}

unsigned LocalAgentTerm::wheel_reports_per_notch() const { return engine_ == "grok" ? 3 : 1; }

bool LocalAgentTerm::caret_marks_insertion_point() const {
  const std::string e = trim(engine_);
  return e == "grok" || e == "codex" || e == "claude-code";
}

const scroll_track::ForwardedScroll* LocalAgentTerm::forwarded_scroll() const {
  return engine_ == "opencode" ? &forwarded_scroll_ : nullptr;
}

scroll_track::ForwardedScroll* LocalAgentTerm::forwarded_scroll_mut() {
  return engine_ == "opencode" ? &forwarded_scroll_ : nullptr;
}

pane::CursorPreference LocalAgentTerm::cursor_preference() const {
  return engine_ == "codex" ? pane::CursorPreference::AsReported : pane::CursorPreference::Standard;
}

Duration LocalAgentTerm::output_quiet_for() const {
  const Duration d = now() - slots_.last_output->get();
  return d < Duration::zero() ? Duration::zero() : d;
}

std::optional<Duration> LocalAgentTerm::completion_age() const {
  auto at = slots_.tracker->get().completed_at;
  if (!at) return std::nullopt;
  const Duration d = now() - *at;
  return d < Duration::zero() ? Duration::zero() : d;
}

std::optional<Duration> LocalAgentTerm::input_recent_for() const {
  auto at = last_input_at_->get();
  if (!at) return std::nullopt;
  const Duration d = now() - *at;
  return d < Duration::zero() ? Duration::zero() : d;
}

std::optional<Duration> LocalAgentTerm::sync_update_wait() const {
  auto deadline = parser_.sync_timeout();
  if (!deadline) return std::nullopt;
  const Duration d = *deadline - now();
  return d < Duration::zero() ? Duration::zero() : d;
}

std::optional<std::string_view> LocalAgentTerm::native_image_paste_sequence() const {
  if (engine_ == "grok" || engine_ == "codex" || engine_ == "kimi-code" || engine_ == "claude-code") {
    return std::string_view("\x16", 1);
  }
  return std::nullopt;
}

std::string LocalAgentTerm::screen_text() const { return term::grid_to_text(grid_, cols_, rows_); }

std::optional<fs::path> LocalAgentTerm::current_dir() const {
  if (auto cwd = slots_.live_cwd->get()) return cwd;
  return workdir_;
}

AgentInjectHandle LocalAgentTerm::inject_handle() const {
  return AgentInjectHandle(TerminalEndpoint{inject_sender_}, created_at_, slots_, clock_);
}

// ---- output, input and size ------------------------------------------------

bool LocalAgentTerm::write_to_child(std::string_view bytes, std::string_view context, std::string_view log_what,
                                    std::optional<backend::pty_writer::WriteReceipt>* receipt) {
  auto written = process_.write(bytes);
  if (!written) {
    if (!log_what.empty()) spdlog::warn("PTY {} write failed: {}", log_what, written.error().message);
    write_fault_.record(context, written.error().message);
    return false;
  }
  if (receipt) *receipt = *written;
  return true;
}

void LocalAgentTerm::chunk_step(std::string_view chunk, bool& had_output, std::string* frame_output) {
  replay_remaining_ -= std::min<std::uint64_t>(replay_remaining_, chunk.size());
  if (echo_deadline_ && now() >= *echo_deadline_) {
    echo_ = EchoState{};
    echo_deadline_.reset();
  }
  if (auto folder = osc7_.scan(chunk)) slots_.live_cwd->set(fs::path(*folder));
  if (chunk.size() >= 4 && chunk.find("\x1b[6n") != std::string_view::npos) {
    spdlog::info("live DSR cursor query agent={} chunk_len={}", agent_id_, chunk.size());
  }
  term_tap::TitleCapture capture;
  feed_segmented(parser_, grid_, echo_, applied_role_, capture, chunk);
  publish_title(*slots_.title, capture);
  had_output = true;
  ports::note_pane_output(agent_id_, chunk);
  if (frame_output) frame_output->append(chunk);
}

void LocalAgentTerm::pump() {
  repaint_requested_->store(false, std::memory_order_release);
  if (auto err = process_.write_error()) write_fault_.record("queued terminal input", err->message);

  if (auto role = std::exchange(requested_role_, std::nullopt); role && role != applied_role_) {
    term_tap::TitleCapture capture;
    term_tap::TitleTap tap(grid_, capture);
    parser_.advance(tap, role_marker(*role));
    applied_role_ = role;
  }
  const bool keep_output = (engine_ == "codex" && !trust_answered_ && !turn_seen_) || engine_ == "kimi-code";
  std::string frame_output;

  const Instant frame_now = now();
  pty_flow::DrainBudget budget;
  budget.remaining_bytes =
      std::max<std::uint64_t>(PUMP_BYTE_BUDGET - std::min(budget_carry_, PUMP_BYTE_BUDGET), PUMP_MIN_BYTE_BUDGET);
  budget.deadline = frame_now + PUMP_TIME_BUDGET;
  const std::uint64_t replay_before = replay_remaining_;
  bool had_output = false;
  const auto outcome = pty_flow::drain_with_budget(
      process_.output(), budget, [&](std::string_view chunk) { chunk_step(chunk, had_output, keep_output ? &frame_output : nullptr); },
      [this] { return now(); });
  budget_carry_ = budget.overshoot_bytes;
  output_pending_ = outcome == pty_flow::DrainOutcome::MorePending;

  if (outcome == pty_flow::DrainOutcome::Closed) {
    output_closed_ = true;
    const bool was_alive = alive_->exchange(false, std::memory_order_acq_rel);
    bool moved = false;
    {
      std::lock_guard lock(slots_.tracker->mu);
      ActivityTracker& t = slots_.tracker->value;
      moved = t.activity != Activity::Offline;
      t.process_gone();
    }
    if (was_alive || moved) note_activity_changed();
  }

  if (first_reply_receipt_) {
    if (had_output) output_since_reply_ = true;
    if (output_since_reply_ && first_reply_receipt_->done()) {
      resize_debounce_ = true;
      first_reply_receipt_.reset();
    }
  }

  if (parser_.sync_expired()) {
    term_tap::TitleCapture capture;
    term_tap::TitleTap tap(grid_, capture);
    parser_.stop_sync(tap);
    publish_title(*slots_.title, capture);
  }

  bool wrote_reply = false;
  while (auto reply = replies_->try_recv()) {
    if (replay_before != 0) continue;
    std::string_view bytes(reinterpret_cast<const char*>(reply->data()), reply->size());
    std::optional<backend::pty_writer::WriteReceipt> receipt;
    const bool ok = write_to_child(bytes, "a terminal handshake reply", "reply-forward", &receipt);
    spdlog::info("pty reply-forward agent={} reply={} ok={}", agent_id_,
                 sjson::debug_quote(util::utf8::lossy(bytes)), ok);
    if (!ok) continue;
    if (!resize_debounce_ && !first_reply_receipt_) {
      first_reply_receipt_ = receipt;
      output_since_reply_ = false;
    }
    wrote_reply = true;
  }

  if (resize_nudge_pending_ && replay_remaining_ == 0) {
    resize_nudge_pending_ = false;
    if (process_.size() == std::make_pair(cols_, rows_)) {
      process_.resize(cols_, static_cast<std::uint16_t>(std::max(rows_ - 1, 1)));
      process_.resize(cols_, rows_);
    } else {
      process_.resize(cols_, rows_);
    }
    last_resize_at_ = frame_now;
  }

  slots_.bracketed_paste->store(grid_.has_mode(term::mode::BRACKETED_PASTE), std::memory_order_release);

  while (auto bytes = inject_write_queue_->try_recv()) {
    turn_seen_ = true;
    write_to_child(*bytes, "an agent message", "inject", nullptr);
  }

  if (had_output || wrote_reply) {
    std::lock_guard lock(slots_.startup_ready_at->mu);
    if (!slots_.startup_ready_at->value) slots_.startup_ready_at->value = frame_now;
  }
  if (had_output) {
    {
      std::lock_guard lock(slots_.last_output->mu);
      output_gap_->set(frame_now - slots_.last_output->value);
      slots_.last_output->value = frame_now;
    }
    slots_.last_output_at->set(clock_->wall_now());
    if (engine_ == "codex" && !trust_answered_ && !turn_seen_) codex_trust_rule(frame_output);
    activity_rules(frame_output, now());
  }
}

void LocalAgentTerm::codex_trust_rule(std::string_view frame_output) {
  trust_tail_ += util::utf8::lossy(frame_output);
  if (trust_tail_.size() > TRUST_TAIL_MAX) {
    std::size_t cut = trust_tail_.size() - TRUST_TAIL_MAX;
    while (cut < trust_tail_.size() && (static_cast<unsigned char>(trust_tail_[cut]) & 0xC0) == 0x80) ++cut;
    trust_tail_.erase(0, cut);
  }
  if (collapse_for_trust(trust_tail_).find(TRUST_QUESTION) == std::string::npos) return;
  trust_answered_ = true;
  trust_tail_.clear();
  if (!inject_sender_->send(InjectMsg{InjectMsg::Kind::Raw, "\r", std::nullopt})) {
    spdlog::warn("codex trust-gate auto-CR dropped: inject worker already gone");
  }
}

void LocalAgentTerm::activity_rules(std::string_view frame_output, Instant at) {
  const auto input = last_input_at_->get();
  const bool input_quiet = !input || at - *input >= INPUT_QUIET;
  const bool size_quiet = !last_resize_at_ || at - *last_resize_at_ >= RESIZE_QUIET;
  const bool cursor = grid_.has_mode(term::mode::SHOW_CURSOR);
  bool changed = false;
  {
    std::lock_guard lock(slots_.tracker->mu);
    ActivityTracker& t = slots_.tracker->value;
    const Activity before = t.activity;
    if (before != Activity::Working && (!input_quiet || !size_quiet)) return;
    bool busy_report = false;
    if (engine_ == "kimi-code") {
      std::string scan = progress_carry_ + std::string(frame_output);
      std::optional<bool> last_busy;
      for (std::size_t at_ = scan.find("\x1b]9;4;"); at_ != std::string::npos; at_ = scan.find("\x1b]9;4;", at_ + 1)) {
        std::string_view rest = std::string_view(scan).substr(at_);
        if (rest.substr(0, PROGRESS_BUSY.size()) == PROGRESS_BUSY) last_busy = true;
        else if (rest.substr(0, PROGRESS_IDLE.size()) == PROGRESS_IDLE) last_busy = false;
      }
      progress_carry_.clear();
      for (std::size_t n = std::min<std::size_t>(7, scan.size()); n > 0; --n) {
        std::string_view tail = std::string_view(scan).substr(scan.size() - n);
        if (PROGRESS_BUSY.substr(0, n) == tail || PROGRESS_IDLE.substr(0, n) == tail) {
          progress_carry_ = std::string(tail);
          break;
        }
      }
      if (last_busy && *last_busy) {
        t.progress_busy_report(at, cursor);
        busy_report = true;
      } else if (last_busy) {
        t.progress_idle_report();
      }
    }
    if (!busy_report) t.output(at, cursor);
    changed = t.activity != before;
  }
  if (changed) note_activity_changed();
}

void LocalAgentTerm::send_user(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!write_to_child(bytes, "a keystroke", "user-input", nullptr)) return;
  const Instant t = now();
  last_input_at_->set(t);

  bool submission = false;
  {
    std::lock_guard lock(composing_since_->mu);
    auto& since = composing_since_->value;
    const bool pastes_images = engine_ == "grok" || engine_ == "codex" || engine_ == "kimi-code" ||
                               engine_ == "claude-code";
    if (pastes_images && bytes == "\x16" && !since) since = t;
    EscapeSkipper esc;
    for (unsigned char b : bytes) {
      if (esc.skip(b)) continue;
      if (b == 3 || b == 21) {
        since.reset();
      } else if (b == '\r' || b == '\n') {
        if (since) submission = true;
        since.reset();
      } else if (b == 8 || b >= 0x20) {
        if (!since) since = t;
      }
    }
  }

  std::optional<std::string> submitted;
  {
    EscapeSkipper esc;
    for (unsigned char b : bytes) {
      if (esc.skip(b)) continue;
      if (b == 3 || b == 21) {
        typed_line_.clear();
      } else if (b == 8 || b == 127) {
        // One whole character, however many bytes it took.
        while (!typed_line_.empty() && (static_cast<unsigned char>(typed_line_.back()) & 0xC0) == 0x80) {
          typed_line_.pop_back();
        }
        if (!typed_line_.empty()) typed_line_.pop_back();
      } else if (b == '\r' || b == '\n') {
        std::string line(util::utf8::trim(util::utf8::lossy(typed_line_)));
        typed_line_.clear();
        if (!line.empty()) submitted = std::move(line);
      } else if ((b >= 0x20 && b <= 0x7e) || b >= 0x80) {
        typed_line_ += static_cast<char>(b);
      }
    }
  }
  if (submitted) {
    prompt_store::queue_harvest(agent_id_, *submitted);
    last_submitted_line_ = submitted;
  }

  bool working = false;
  {
    std::lock_guard lock(slots_.tracker->mu);
    working = slots_.tracker->value.activity == Activity::Working;
    const bool interrupt = bytes == "\x1b" || bytes.find('\x03') != std::string_view::npos;
    if (working && interrupt) slots_.tracker->value.interrupted();
  }

  const bool has_enter = bytes.find_first_of("\r\n") != std::string_view::npos;
  if (has_enter && (submission || working)) {
    turn_seen_ = true;
    mark_submitted_state(*slots_.tracker, t);
    note_activity_changed();
    if (last_submitted_line_) {
      echo_ = EchoState{EchoState::Kind::Pending, *last_submitted_line_, 0};
      echo_deadline_ = t + ECHO_WAIT;
    }
  }
}

std::optional<std::string> LocalAgentTerm::write_fault() {
  if (auto err = process_.write_error()) write_fault_.record("queued terminal input", err->message);
  return write_fault_.get();
}

bool LocalAgentTerm::resize(std::uint16_t cols, std::uint16_t rows) {
  const Instant t = now();
  if (resize_debounce_) {
    if (cols == cols_ && rows == rows_) {
      pending_resize_.reset();
      return false;
    }
    if (!pending_resize_ || pending_resize_->cols != cols || pending_resize_->rows != rows) {
      pending_resize_ = PendingResize{cols, rows, t};
      return true;
    }
    if (t - pending_resize_->since < RESIZE_SETTLE) return true;
    pending_resize_.reset();
  }
  if (cols == cols_ && rows == rows_) return false;
  last_input_at_->set(t);
  cols_ = cols;
  rows_ = rows;
  section_probe(29);
  grid_.resize(cols, rows);
  section_probe(30);
  process_.resize(cols, rows);
  last_resize_at_ = t;
  return false;
}

}  // namespace agent_pty
