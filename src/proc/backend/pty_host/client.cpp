#include "backend/pty_host/client.hpp"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/job.hpp"
#include "backend/pty_host/descriptor.hpp"
#include "backend/pty_host/frame.hpp"
#include "backend/pty_host/identity.hpp"
#include "panic.hpp"
#include "storage.hpp"
#include "util/fs.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace backend::pty_host::client {

using namespace std::chrono_literals;
using pty_writer::WriteError;
using pty_writer::WriteReceipt;

namespace {

constexpr std::uint64_t ACK_STEP = 65536;
constexpr auto PANE_WAIT = 15s;

std::string simple_uuid() {
  std::string u = util::random::uuid_v4();
  std::string out;
  for (char c : u)
    if (c != '-') out.push_back(c);
  return out;
}

}  // namespace

std::string JoinFailure::display() const {
  switch (type) {
    case Type::Skew: return fmt::format("it speaks protocol {} and this build speaks {}", number, PROTOCOL);
    case Type::Owned: return fmt::format("another app (pid {}) owns it", number);
    case Type::Failed: break;
  }
  return text;
}

void PaneRoute::run_notify() const {
  if (!notify) return;
  std::lock_guard lock(notify->mu);
  if (notify->fn) notify->fn();
}

void Shared::disconnect() {
  connected.store(false);
  {
    std::lock_guard lock(routes_mu);
    for (auto& [id, route] : routes) {
      route.alive->store(false, std::memory_order_release);
      route.sink.reset();  // the pane's output ends after what already arrived
      route.run_notify();
    }
  }
  std::map<std::string, std::shared_ptr<util::channel::Channel<ReadyAnswer>>> waiting;
  {
    std::lock_guard lock(waiters_mu);
    waiting.swap(waiters);
  }
  for (auto& [id, ch] : waiting) ch->close();
  std::shared_ptr<util::channel::Channel<HandshakeAnswer>> hs;
  {
    std::lock_guard lock(handshake_mu);
    hs.swap(handshake);
  }
  if (hs) hs->send(JoinFailure::failed("the host closed the connection"));
}

tl::expected<WriteReceipt, WriteError> queue_frame(const pty_writer::PtyWriter& writer, Kind kind,
                                                   std::string_view payload) {
  auto bytes = frame::encode(kind, payload);
  if (!bytes) return tl::unexpected(WriteError{std::errc::message_size, bytes.error().text});
  auto reservation = writer.reserve(bytes->size());
  if (!reservation) return tl::unexpected(reservation.error());
  return writer.enqueue(std::move(*reservation), std::move(*bytes));
}

namespace {

template <class T>
std::optional<T> parse(const frame::Frame& f) {
  auto r = frame::parse_json<T>(f);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The reader thread's loop: routes every frame to its pane.
void pump_frames(transport::imp::Connection& conn, const std::shared_ptr<Shared>& shared,
                 const pty_writer::PtyWriter& writer) {
  for (;;) {
    auto f = frame::read_frame(conn);
    if (!f || !f->kind) {
      if (!f) return;
      continue;
    }
    switch (*f->kind) {
      case Kind::HelloAck:
      case Kind::Busy: {
        HandshakeAnswer answer = JoinFailure::failed("");
        if (*f->kind == Kind::HelloAck) {
          auto ack = parse<HelloAck>(*f);
          if (!ack) break;
          answer = std::move(*ack);
        } else {
          auto busy = parse<Busy>(*f);
          answer = JoinFailure{JoinFailure::Type::Owned, {}, busy ? busy->owner_pid : 0};
        }
        std::shared_ptr<util::channel::Channel<HandshakeAnswer>> hs;
        {
          std::lock_guard lock(shared->handshake_mu);
          hs.swap(shared->handshake);
        }
        if (hs) hs->send(std::move(answer));
        break;
      }
      case Kind::SpawnAck:
      case Kind::AttachAck: {
        auto ready = parse<PaneReady>(*f);
        if (!ready) break;
        {
          std::lock_guard lock(shared->routes_mu);
          if (auto it = shared->routes.find(ready->pane_id); it != shared->routes.end()) {
            it->second.received = std::max(it->second.received, ready->stream_offset);
            it->second.acknowledged = std::max(it->second.acknowledged, ready->stream_offset);
          }
        }
        std::shared_ptr<util::channel::Channel<ReadyAnswer>> waiter;
        {
          std::lock_guard lock(shared->waiters_mu);
          if (auto it = shared->waiters.find(ready->pane_id); it != shared->waiters.end()) {
            waiter = std::move(it->second);
            shared->waiters.erase(it);
          }
        }
        if (waiter) waiter->send(std::move(*ready));
        break;
      }
      case Kind::Data: {
        auto a = split_addressed(f->payload);
        if (!a) break;
        std::shared_ptr<pty_flow::PtySink> sink;
        std::shared_ptr<NotifySlot> notify;
        std::optional<AckRequest> ack;
        {
          std::lock_guard lock(shared->routes_mu);
          auto it = shared->routes.find(a->pane_id);
          if (it == shared->routes.end()) break;
          PaneRoute& r = it->second;
          sink = r.sink;
          notify = r.notify;
          r.received += a->bytes.size();
          if (r.received - r.acknowledged >= ACK_STEP) {
            r.acknowledged = r.received;
            ack = AckRequest{a->pane_id, r.acknowledged};
          }
        }
        if (sink) sink->send(std::string(a->bytes));
        if (notify) {
          std::lock_guard lock(notify->mu);
          if (notify->fn) notify->fn();
        }
        if (ack) {
          std::string payload = sjson::to_text(*ack);
          for (;;) {
            auto q = queue_frame(writer, Kind::Ack, payload);
            if (q) break;
            if (q.error().kind != std::errc::operation_would_block) return;
            std::this_thread::sleep_for(2ms);
          }
        }
        break;
      }
      case Kind::ArmAck: {
        auto arm = parse<ArmRequest>(*f);
        if (!arm) break;
        std::lock_guard lock(shared->routes_mu);
        if (auto it = shared->routes.find(arm->pane_id); it != shared->routes.end())
          it->second.armed->store(arm->armed, std::memory_order_release);
        break;
      }
      case Kind::PaneDown: {
        auto down = parse<PaneDown>(*f);
        if (!down) break;
        {
          std::lock_guard lock(shared->routes_mu);
          if (auto it = shared->routes.find(down->pane_id); it != shared->routes.end()) {
            it->second.alive->store(false, std::memory_order_release);
            it->second.sink.reset();
            it->second.run_notify();
          }
        }
        // A spawn or attach waiting for this pane learns at once.
        std::shared_ptr<util::channel::Channel<ReadyAnswer>> waiter;
        {
          std::lock_guard lock(shared->waiters_mu);
          if (auto it = shared->waiters.find(down->pane_id); it != shared->waiters.end()) {
            waiter = std::move(it->second);
            shared->waiters.erase(it);
          }
        }
        if (waiter) waiter->send(std::move(*down));
        break;
      }
      case Kind::InputError: {
        auto err = parse<PaneInputError>(*f);
        if (!err) break;
        std::lock_guard lock(shared->routes_mu);
        if (auto it = shared->routes.find(err->pane_id); it != shared->routes.end()) {
          {
            std::lock_guard elock(it->second.input_error->mu);
            if (!it->second.input_error->text) it->second.input_error->text = err->error;
          }
          it->second.run_notify();
        }
        break;
      }
      default: break;
    }
  }
}

}  // namespace

HostClient::HostClient(pty_writer::PtyWriter writer, std::string install_id, std::shared_ptr<Shared> shared,
                       int socket_fd)
    : writer_(std::move(writer)), install_id_(std::move(install_id)), shared_(std::move(shared)), socket_fd_(socket_fd) {}

HostClient::~HostClient() {
  // Nobody can use the connection any more: hang it up so the reader ends.
  if (socket_fd_ >= 0) {
    writer_.finish_pending(2000ms);
    ::shutdown(socket_fd_, SHUT_RDWR);
    ::close(socket_fd_);
  }
}

tl::expected<HostClient::Joined, JoinFailure> HostClient::connect(const transport::Endpoint& endpoint,
                                                                  const std::string& token,
                                                                  std::chrono::milliseconds timeout,
                                                                  std::optional<std::chrono::milliseconds> connect_wait) {
  auto conn = transport::imp::connect(endpoint, connect_wait.value_or(timeout));
  if (!conn) return tl::unexpected(JoinFailure::failed("connect: " + conn.error().message()));
  // The token goes only to a socket in a folder that is ours alone.
  auto dir = std::filesystem::path(endpoint.path).parent_path().string();
  if (auto ok = transport::check_private_dir(dir); !ok)
    return tl::unexpected(JoinFailure::failed("connect: " + dir + ": " + ok.error().message()));
  auto write_half = conn->duplicate();
  if (!write_half) return tl::unexpected(JoinFailure::failed("split the connection: " + write_half.error().message()));
  auto keep = conn->duplicate();
  if (!keep) return tl::unexpected(JoinFailure::failed("split the connection: " + keep.error().message()));
  int keep_fd = keep->release();

  auto hs = std::make_shared<util::channel::Channel<HandshakeAnswer>>();
  auto shared = std::make_shared<Shared>();
  shared->handshake = hs;
  std::weak_ptr<Shared> weak = shared;
  auto progress = [weak] {
    auto s = weak.lock();
    if (!s) return;
    std::unique_lock lock(s->routes_mu, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (auto& [id, route] : s->routes) {
      if (!route.notify) continue;
      std::unique_lock nlock(route.notify->mu, std::try_to_lock);
      if (nlock.owns_lock() && route.notify->fn) route.notify->fn();
    }
  };
  auto writer = pty_writer::PtyWriter::with_limits(
      std::make_unique<pty_writer::FdDestination>(write_half->release()), progress, pty_writer::DEFAULT_MAX_PENDING,
      pty_writer::DEFAULT_QUEUE_CAPACITY, false);
  auto hang_up = [keep_fd] {
    ::shutdown(keep_fd, SHUT_RDWR);
    ::close(keep_fd);
  };
  if (!writer) {
    hang_up();
    return tl::unexpected(JoinFailure::failed("start the writer: " + writer.error().message));
  }
  try {
    auto reader = std::make_shared<transport::imp::Connection>(std::move(*conn));
    std::thread t = panic::guarded_thread("pty-host-client", [reader, shared, w = *writer] {
      pump_frames(*reader, shared, w);
      shared->disconnect();
    });
    t.detach();
  } catch (const std::exception& e) {
    hang_up();
    return tl::unexpected(JoinFailure::failed(std::string("start the reader: ") + e.what()));
  }
  Hello hello{PROTOCOL, token, static_cast<std::uint32_t>(::getpid())};
  if (auto q = queue_frame(*writer, Kind::Hello, sjson::to_text(hello)); !q) {
    hang_up();
    return tl::unexpected(JoinFailure::failed("hello: " + q.error().message));
  }
  auto answer = hs->recv_for(timeout);
  if (!answer) {
    hang_up();
    return tl::unexpected(JoinFailure::failed("the host never answered its handshake"));
  }
  if (auto* failure = std::get_if<JoinFailure>(&*answer)) {
    hang_up();
    return tl::unexpected(*failure);
  }
  auto& ack = std::get<HelloAck>(*answer);
  if (ack.protocol != PROTOCOL) {
    hang_up();
    return tl::unexpected(JoinFailure{JoinFailure::Type::Skew, {}, ack.protocol});
  }
  Joined joined;
  joined.client = std::make_shared<HostClient>(std::move(*writer), ack.install_id, shared, keep_fd);
  joined.panes = std::move(ack.panes);
  return joined;
}

tl::expected<void, std::string> HostClient::send(Kind kind, std::string_view payload) const {
  auto r = queue_frame(writer_, kind, payload);
  if (!r) return tl::unexpected(r.error().message);
  return {};
}

void HostClient::quit() const { (void)send(Kind::Quit, {}); }

void HostClient::forget(const std::string& pane_id) const {
  PaneRoute gone;
  {
    std::lock_guard lock(shared_->routes_mu);
    auto it = shared_->routes.find(pane_id);
    if (it == shared_->routes.end()) return;
    gone = std::move(it->second);
    shared_->routes.erase(it);
  }
}

bool HostClient::usable() const { return shared_->connected.load() && !writer_.error(); }

// ---- HostedPty ----------------------------------------------------------------------

namespace {
std::atomic<bool> HANDING_OVER{false};
}

HostedPty::HostedPty(pty_flow::PtyOutput output, std::string pane_id, std::optional<std::uint32_t> child_pid,
                     std::shared_ptr<ErrorSlot> input_error, std::shared_ptr<std::atomic<bool>> armed,
                     std::shared_ptr<HostClient> client, std::shared_ptr<std::atomic<bool>> alive, std::uint16_t cols,
                     std::uint16_t rows)
    : output_(std::move(output)),
      pane_id_(std::move(pane_id)),
      child_pid_(child_pid),
      input_error_(std::move(input_error)),
      armed_(std::move(armed)),
      client_(std::move(client)),
      alive_(std::move(alive)),
      spawn_cols_(cols),
      spawn_rows_(rows) {}

HostedPty::~HostedPty() {
  if (ended_) return;
  if (HANDING_OVER.load(std::memory_order_acquire) && armed_->load(std::memory_order_acquire)) {
    ended_ = true;
    alive_->store(false, std::memory_order_release);
    output_.release_producer();
    (void)client_->send_json(Kind::Detach, PaneRef{pane_id_});
    client_->forget(pane_id_);
    return;
  }
  kill();
}

void HostedPty::kill() {
  ended_ = true;
  alive_->store(false, std::memory_order_release);
  output_.release_producer();
  (void)client_->send_json(Kind::Kill, PaneRef{pane_id_});
  client_->forget(pane_id_);
}

std::optional<WriteError> HostedPty::write_error() const {
  if (auto e = client_->writer().error()) return e;
  std::lock_guard lock(input_error_->mu);
  if (input_error_->text) return WriteError{std::errc::io_error, *input_error_->text};
  return std::nullopt;
}

tl::expected<WriteReceipt, WriteError> HostedPty::write_receipt(std::string_view bytes) {
  if (auto e = write_error()) return tl::unexpected(*e);
  auto r = queue_frame(client_->writer(), Kind::Input, addressed(pane_id_, bytes));
  if (!r) {
    std::lock_guard lock(input_error_->mu);
    if (!input_error_->text) input_error_->text = r.error().message;
  }
  return r;
}

// ---- host start, discovery and version skew ---------------------------------------------

namespace {

struct Cells {
  std::mutex options_mu;
  StartOptions options;

  std::once_flag discovery;
  std::once_flag discovery_started;
  std::atomic<bool> discovery_done{false};

  std::mutex discovered_mu;
  std::shared_ptr<HostClient> discovered;

  std::mutex adoptable_mu;
  std::map<std::string, std::string> adoptable;

  std::mutex skewed_mu;
  std::optional<SkewedHost> skewed;

  std::mutex host_mu;  // guards the fields below; held only to copy or swap
  std::shared_ptr<HostClient> host;
  bool host_set_up = false;
  std::optional<std::chrono::steady_clock::time_point> last_failure;

  std::mutex start_gate;  // one thread at a time decides to (re)start a host
};

// Never destroyed: detached reader threads may still use a client at exit.
Cells& cells() {
  static Cells* c = new Cells;
  return *c;
}

StartOptions options() {
  std::lock_guard lock(cells().options_mu);
  return cells().options;
}

tl::expected<std::string, std::string> own_exe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0) return tl::unexpected(util::fs::errno_text(errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

void discover() {
  auto path = descriptor::descriptor_path();
  auto d = descriptor::read(path);
  if (!d) return;
  if (d->install_id != install_id()) {
    spdlog::info("a pty host descriptor belongs to another installation; leaving it alone theirs={}", d->install_id);
    return;
  }
  auto joined = HostClient::connect(transport::Endpoint{d->endpoint}, d->token, options().join_timeout,
                                    std::chrono::milliseconds(0));
  if (joined) {
    {
      std::lock_guard lock(cells().adoptable_mu);
      for (const auto& p : joined->panes)
        if (p.alive) cells().adoptable[p.agent_id] = p.pane_id;
    }
    spdlog::info("reconnected to a surviving pty host panes={} endpoint={}", joined->panes.size(), d->endpoint);
    for (const auto& p : joined->panes)
      spdlog::info("a pane survived and is waiting to be adopted pane={} agent={} alive={} retained_bytes={}",
                   p.pane_id, p.agent_id, p.alive, p.retained_bytes);
    std::lock_guard lock(cells().discovered_mu);
    cells().discovered = joined->client;
    return;
  }
  const JoinFailure& failure = joined.error();
  if (failure.type == JoinFailure::Type::Skew) {
    {
      std::lock_guard lock(cells().skewed_mu);
      cells().skewed = SkewedHost{d->endpoint, d->token, failure.number};
    }
    spdlog::warn("a pty host is running that this build cannot join; leaving it alone failure={} endpoint={}",
                 failure.display(), d->endpoint);
    return;
  }
  if (failure.type == JoinFailure::Type::Owned) {
    spdlog::warn("a pty host is running that this build cannot join; leaving it alone failure={} endpoint={}",
                 failure.display(), d->endpoint);
    return;
  }
  spdlog::info("the recorded pty host did not answer failure={}", failure.display());
  // The pid may have been recycled (after a reboot it can be anyone, even
  // this process): only a PTY host of ours, run by this user, is signalled.
  if (identity::pid_is_our_host(d->host_pid, d->host_exe)) {
    spdlog::warn("a pty host is running but unreachable; reaping it pid={}", d->host_pid);
    job::posix::terminate_group_of(static_cast<pid_t>(d->host_pid));
  } else {
    spdlog::info("the recorded host pid is not running our executable; killing nothing pid={}", d->host_pid);
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Collects a started host's exit status so it does not linger as a zombie.
void reap_later(pid_t pid) {
  try {
    std::thread t([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    });
    t.detach();
  } catch (...) {
  }
}

}  // namespace

void set_start_options(StartOptions opts) {
  std::lock_guard lock(cells().options_mu);
  cells().options = std::move(opts);
}

std::string install_id() { return util::utf8::lossy(storage::data_root().string()); }

void ensure_discovered() {
  std::call_once(cells().discovery, [] {
    try {
      discover();
    } catch (const std::exception& e) {
      spdlog::warn("pty host discovery failed error={}", e.what());
    }
    cells().discovery_done.store(true, std::memory_order_release);
  });
}

bool discovery_finished() { return cells().discovery_done.load(std::memory_order_acquire); }

void begin_discovery() {
  std::call_once(cells().discovery_started, [] {
    try {
      std::thread t = panic::guarded_thread("pty-host-discovery", [] { ensure_discovered(); });
      t.detach();
    } catch (const std::exception& e) {
      spdlog::warn("could not start pty host discovery off-thread error={}", e.what());
      ensure_discovered();
    }
  });
}

std::shared_ptr<HostClient> discovered_host() {
  std::lock_guard lock(cells().discovered_mu);
  return cells().discovered;
}

void quit_discovered_host() {
  if (auto c = discovered_host()) c->quit();
}

tl::expected<std::shared_ptr<HostClient>, std::string> start_host() {
  StartOptions opts = options();
  std::string exe;
  if (!opts.exe.empty()) {
    exe = opts.exe.string();
  } else {
    auto own = own_exe();
    if (!own) return tl::unexpected("find our own exe: " + own.error());
    exe = *own;
  }
  std::string name = fmt::format("{}-{}", ::getpid(), simple_uuid());
  auto endpoint = transport::Endpoint::for_host(name);
  std::string token = simple_uuid();
  std::string install = install_id();

  std::vector<std::string> args{exe, "--pty-host", endpoint.path, "--pty-host-install", install};
  if (opts.grace_seconds) {
    args.push_back("--pty-host-grace");
    args.push_back(std::to_string(*opts.grace_seconds));
  }
  // The token travels in the environment, never on the command line.
  auto spawned = job::spawn_clean(exe, std::move(args), "WENDRIX_PTY_HOST_TOKEN", token, true);
  if (!spawned) return tl::unexpected("start the host: " + util::fs::errno_text(spawned.error()));
  const pid_t pid = *spawned;

  auto joined = HostClient::connect(endpoint, token, opts.join_timeout);
  if (!joined) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return tl::unexpected(joined.error().display());
  }
  reap_later(pid);
  spdlog::info("pty host connected host_pid={} endpoint={}", pid, endpoint.path);
  descriptor::HostDescriptor d{endpoint.path, token, install, static_cast<std::uint32_t>(pid), util::utf8::lossy(exe)};
  auto path = descriptor::descriptor_path();
  if (auto w = descriptor::write(path, d); !w) {
    spdlog::warn("could not record the pty host; a crash will strand it error={} path={}", w.error(), path.string());
  }
  return joined->client;
}

std::shared_ptr<HostClient> host() {
  ensure_discovered();
  auto& c = cells();
  {
    std::lock_guard lock(c.host_mu);
    if (c.host && c.host->usable()) return c.host;
  }
  std::lock_guard gate(c.start_gate);
  bool first;
  {
    std::lock_guard lock(c.host_mu);
    if (c.host && c.host->usable()) return c.host;
    if (c.last_failure && std::chrono::steady_clock::now() - *c.last_failure < options().retry_after) return nullptr;
    first = !c.host_set_up;
    c.host_set_up = true;
  }
  std::shared_ptr<HostClient> found;
  if (first) {
    auto d = discovered_host();
    if (d && d->usable()) found = d;
  }
  if (!found) {
    // No host yet, or the connection to it was lost: start a new one.
    auto started = start_host();
    if (!started) {
      spdlog::warn("pty host unavailable; panes will run in-process error={}", started.error());
      std::lock_guard lock(c.host_mu);
      c.last_failure = std::chrono::steady_clock::now();
      return nullptr;
    }
    found = *started;
  }
  std::lock_guard lock(c.host_mu);
  c.host = found;
  c.last_failure.reset();
  return found;
}

std::optional<SkewedHost> skewed_host() {
  std::lock_guard lock(cells().skewed_mu);
  return cells().skewed;
}

tl::expected<void, std::string> stop_skewed_host() {
  auto s = skewed_host();
  if (!s) return tl::unexpected(std::string("there is no unreachable host to stop"));
  auto conn = transport::imp::connect(transport::Endpoint{s->endpoint}, options().join_timeout);
  if (!conn) return tl::unexpected("connect: " + conn.error().message());
  if (auto w = frame::write_json(*conn, Kind::Hello, Hello{PROTOCOL, s->token, static_cast<std::uint32_t>(::getpid())});
      !w)
    return tl::unexpected("hello: " + w.error().text);
  if (auto w = frame::write_frame(*conn, Kind::Quit, {}); !w) return tl::unexpected("quit: " + w.error().text);
  {
    std::lock_guard lock(cells().skewed_mu);
    cells().skewed.reset();
  }
  std::error_code ec;
  std::filesystem::remove(descriptor::descriptor_path(), ec);
  return {};
}

std::shared_ptr<util::channel::Channel<tl::expected<void, std::string>>> begin_stop_skewed_host() {
  auto ch = std::make_shared<util::channel::Channel<tl::expected<void, std::string>>>();
  try {
    std::thread t = panic::guarded_thread("pty-host-stop-skewed", [ch] {
      // Closed however the thread ends, so a stop that dies before its
      // result is told apart from one still running.
      struct CloseAtEnd {
        util::channel::Channel<tl::expected<void, std::string>>& ch;
        ~CloseAtEnd() { ch.close(); }
      } close_at_end{*ch};
      ch->send(stop_skewed_host());
    });
    t.detach();
  } catch (const std::exception& e) {
    ch->send(tl::unexpected(std::string("could not start the stop: ") + e.what()));
    ch->close();
  }
  return ch;
}

policy::SurvivalPolicy effective_policy(policy::SurvivalPolicy requested) {
  auto is_one = [](const char* name) {
    const char* v = std::getenv(name);
    return v && std::string_view(v) == "1";
  };
  if (is_one("WENDRIX_PTY_SURVIVE")) return policy::SurvivalPolicy::Online;
  if (is_one("WENDRIX_PTY_HOST") && requested == policy::SurvivalPolicy::Off) return policy::SurvivalPolicy::Working;
  return requested;
}

// ---- pane spawn and adoption -----------------------------------------------------------

namespace {

struct Requested {
  pty_flow::PtyOutput output;
  PaneReady ready;
  std::shared_ptr<ErrorSlot> input_error;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<std::atomic<bool>> armed;
};

tl::expected<Requested, std::string> pane_request(const std::shared_ptr<HostClient>& client, Kind kind,
                                                  const std::string& payload, const std::string& pane_id,
                                                  std::function<void()> on_output) {
  if (!client->usable()) return tl::unexpected(std::string("the host connection is gone"));
  auto [sink, output] = pty_flow::output_channel();
  auto input_error = std::make_shared<ErrorSlot>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto armed = std::make_shared<std::atomic<bool>>(true);
  PaneRoute route;
  route.sink = std::make_shared<pty_flow::PtySink>(std::move(sink));
  route.input_error = input_error;
  route.alive = alive;
  route.armed = armed;
  route.notify = std::make_shared<NotifySlot>(std::move(on_output));
  auto& shared = *client->shared();
  PaneRoute replaced;
  {
    std::lock_guard lock(shared.routes_mu);
    replaced = std::exchange(shared.routes[pane_id], std::move(route));
  }
  auto waiter = std::make_shared<util::channel::Channel<ReadyAnswer>>();
  std::shared_ptr<util::channel::Channel<ReadyAnswer>> earlier;
  {
    std::lock_guard lock(shared.waiters_mu);
    earlier = std::exchange(shared.waiters[pane_id], waiter);
  }
  if (earlier) earlier->close();

  std::string failure;
  std::optional<PaneReady> ready;
  if (auto sent = client->send(kind, payload); !sent) {
    failure = sent.error();
  } else {
    auto answer = waiter->recv_for(PANE_WAIT);
    if (answer && std::holds_alternative<PaneReady>(*answer)) {
      ready = std::get<PaneReady>(*answer);
    } else if (answer) {
      failure = "the host reported the pane down: " + std::get<PaneDown>(*answer).reason;
    } else {
      failure = kind == Kind::Spawn ? "the host never acknowledged the spawn" : "the host did not hand back that pane";
    }
  }
  {
    std::lock_guard lock(shared.waiters_mu);
    if (auto it = shared.waiters.find(pane_id); it != shared.waiters.end() && it->second == waiter)
      shared.waiters.erase(it);
  }
  if (!ready) {
    client->forget(pane_id);
    return tl::unexpected(failure);
  }
  return Requested{std::move(output), std::move(*ready), input_error, alive, armed};
}

}  // namespace

tl::expected<process::PtyProc, std::string> spawn_for_pane(const std::string& pane_id, const std::string& agent_id,
                                                           const std::string& session_generation,
                                                           const process::PtySpawn& spawn,
                                                           policy::SurvivalPolicy requested,
                                                           std::function<void()> on_output) {
  auto effective = effective_policy(requested);
  auto local = [&](std::function<void()> cb) -> tl::expected<process::PtyProc, std::string> {
    auto p = process::spawn(spawn, std::move(cb));
    if (!p) return tl::unexpected(p.error());
    return process::PtyProc(std::move(*p));
  };
  if (effective == policy::SurvivalPolicy::Off) return local(std::move(on_output));
  auto client = host();
  if (!client) return local(std::move(on_output));

  SpawnRequest req;
  req.pane_id = pane_id;
  req.agent_id = agent_id;
  req.session_generation = session_generation;
  req.argv = spawn.argv;
  req.cwd = util::utf8::lossy(spawn.cwd);
  req.inherit_parent_env = spawn.inherit_parent_env;
  req.env = spawn.env;
  req.cols = spawn.cols;
  req.rows = spawn.rows;
  auto r = pane_request(client, Kind::Spawn, sjson::to_text(req), pane_id, std::move(on_output));
  if (!r) {
    spdlog::warn("the pty host could not start this pane; falling back to in-process pane={} error={}", pane_id,
                 r.error());
    return local([] {});
  }
  if (effective != policy::SurvivalPolicy::Online) (void)client->send_json(Kind::Disarm, ArmRequest{pane_id, false});
  auto hosted = std::make_unique<HostedPty>(std::move(r->output), pane_id, r->ready.child_pid, r->input_error, r->armed,
                                            client, r->alive, r->ready.spawn_cols, r->ready.spawn_rows);
  spdlog::info("pane started in the pty host pane={}", pane_id);
  return process::PtyProc(std::move(hosted));
}

tl::expected<Adopted, std::string> attach_for_pane(const std::string& pane_id, std::function<void()> on_output) {
  auto client = host();
  if (!client) return tl::unexpected(std::string("no pty host is running"));
  auto r = pane_request(client, Kind::Attach, sjson::to_text(PaneRef{pane_id}), pane_id, std::move(on_output));
  if (!r) return tl::unexpected(r.error());
  auto hosted = std::make_unique<HostedPty>(std::move(r->output), pane_id, r->ready.child_pid, r->input_error, r->armed,
                                            client, r->alive, r->ready.spawn_cols, r->ready.spawn_rows);
  return Adopted{process::PtyProc(std::move(hosted)), r->ready.replay_bytes};
}

bool pane_is_adoptable(const std::string& agent_id) {
  std::lock_guard lock(cells().adoptable_mu);
  return cells().adoptable.count(agent_id) > 0;
}

std::optional<std::string> take_adoptable_pane(const std::string& agent_id) {
  ensure_discovered();
  std::lock_guard lock(cells().adoptable_mu);
  auto it = cells().adoptable.find(agent_id);
  if (it == cells().adoptable.end()) return std::nullopt;
  std::string pane = std::move(it->second);
  cells().adoptable.erase(it);
  return pane;
}

bool discard_adoptable_pane(const std::string& agent_id) {
  std::string pane;
  {
    std::lock_guard lock(cells().adoptable_mu);
    auto it = cells().adoptable.find(agent_id);
    if (it == cells().adoptable.end()) return false;
    pane = std::move(it->second);
    cells().adoptable.erase(it);
  }
  auto client = discovered_host();
  if (!client) {
    spdlog::info("no host to end this surviving pane; it went with the host agent={} pane={}", agent_id, pane);
    return false;
  }
  if (auto sent = client->send_json(Kind::Kill, PaneRef{pane}); !sent) {
    spdlog::warn("could not end a surviving pane agent={} pane={} error={}", agent_id, pane, sent.error());
    return false;
  }
  spdlog::info("ended a surviving pane the user chose to start fresh over agent={} pane={}", agent_id, pane);
  return true;
}

void begin_handover() {
  HANDING_OVER.store(true, std::memory_order_release);
  spdlog::info("pty host handover: armed panes will be detached, not killed");
}

bool handing_over() { return HANDING_OVER.load(std::memory_order_acquire); }

void finish_writes_on_exit() {
  std::shared_ptr<HostClient> client;
  {
    std::lock_guard lock(cells().host_mu);
    client = cells().host;
  }
  if (!client) return;
  if (auto err = client->writer().finish_pending(2000ms))
    spdlog::warn("pty host shutdown messages did not finish error={}", err->message);
}

}  // namespace backend::pty_host::client
