#include "backend/pty_host/server.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <openssl/crypto.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/pty_host/transport.hpp"
#include "panic.hpp"
#include "util/channel.hpp"

namespace backend::pty_host::server {

using namespace std::chrono_literals;
using transport::imp::Connection;

namespace {

Reply frame_reply(Kind kind, std::string payload) { return Reply{Reply::Type::Frame, kind, std::move(payload), {}}; }
Reply close_reply(std::string reason) { return Reply{Reply::Type::Close, Kind::Pong, {}, std::move(reason)}; }

template <class T>
Reply json_reply(Kind kind, const T& record) {
  return frame_reply(kind, sjson::to_text(record));
}

Reply pane_down(const std::string& pane_id, std::string reason) {
  return json_reply(Kind::PaneDown, PaneDown{pane_id, std::move(reason)});
}

}  // namespace

PaneSummary Pane::summary(const std::string& pane_id) const {
  PaneSummary s;
  s.pane_id = pane_id;
  s.agent_id = agent_id;
  s.session_generation = session_generation;
  s.child_pid = child_pid;
  s.alive = true;
  s.cols = cols;
  s.rows = rows;
  s.retained_bytes = ring.unacknowledged();
  s.armed = armed;
  return s;
}

Host::Host(HostConfig config, Clock clock) : config_(std::move(config)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::vector<Reply> Host::handle(const frame::Frame& frame, bool& handshaken, Released& released) {
  if (!frame.kind) return {};
  Kind kind = *frame.kind;
  if (kind == Kind::Hello) return on_hello(frame, handshaken);
  if (!handshaken) return {close_reply("a frame arrived before the handshake")};
  switch (kind) {
    case Kind::Spawn: return on_spawn(frame);
    case Kind::Attach: return on_attach(frame);
    case Kind::Input: on_input(frame); return {};
    case Kind::Resize: {
      auto req = frame::parse_json<ResizeRequest>(frame);
      if (!req) return {};
      if (auto it = panes_.find(req->pane_id); it != panes_.end()) it->second->child.resize(req->cols, req->rows);
      return {};
    }
    case Kind::Ack: {
      auto req = frame::parse_json<AckRequest>(frame);
      if (!req) return {};
      if (auto it = panes_.find(req->pane_id); it != panes_.end()) it->second->ring.acknowledge(req->delivered);
      return {};
    }
    case Kind::Arm:
    case Kind::Disarm: return on_arm(frame);
    case Kind::Kill: {
      auto req = frame::parse_json<PaneRef>(frame);
      if (!req) return {};
      if (auto it = panes_.find(req->pane_id); it != panes_.end()) {
        released.push_back(std::move(it->second));
        panes_.erase(it);
      }
      return {};
    }
    case Kind::Ping: return {frame_reply(Kind::Pong, {})};
    case Kind::Quit: return {Reply{Reply::Type::Stop, Kind::Pong, {}, {}}};
    default: return {};  // Detach changes nothing; host-to-app kinds are ignored
  }
}

std::vector<Reply> Host::on_hello(const frame::Frame& frame, bool& handshaken) {
  auto hello = frame::parse_json<Hello>(frame);
  if (!hello) return {close_reply("the hello frame did not parse")};
  // Compared in constant time, so the answer's timing says nothing about it.
  bool same = hello->token.size() == config_.token.size() &&
              CRYPTO_memcmp(hello->token.data(), config_.token.data(), config_.token.size()) == 0;
  if (!same) return {close_reply("the token did not match the descriptor")};
  if (owner_pid_ && *owner_pid_ != hello->app_pid) {
    return {json_reply(Kind::Busy, Busy{*owner_pid_}), close_reply("another app already owns this host")};
  }
  owner_pid_ = hello->app_pid;
  HelloAck ack;
  ack.protocol = PROTOCOL;
  ack.host_pid = static_cast<std::uint32_t>(::getpid());
  ack.install_id = config_.install_id;
  for (const auto& [id, pane] : panes_) ack.panes.push_back(pane->summary(id));
  handshaken = true;
  return {json_reply(Kind::HelloAck, ack)};
}

std::vector<Reply> Host::on_spawn(const frame::Frame& frame) {
  auto req = frame::parse_json<SpawnRequest>(frame);
  if (!req) {
    // Answer the pane alone when its id can still be read; the other panes
    // of the connection are not taken down with it.
    auto ref = frame::parse_json<PaneRef>(frame);
    if (ref) return {pane_down(ref->pane_id, "the spawn request did not parse")};
    spdlog::warn("pty host ignored a spawn request: reason=the spawn request did not parse");
    return {};
  }
  if (auto it = panes_.find(req->pane_id); it != panes_.end()) {
    const Pane& p = *it->second;
    return {json_reply(Kind::SpawnAck, PaneReady{req->pane_id, p.child_pid, p.cols, p.rows, 0, 0})};
  }
  process::PtySpawn spawn;
  spawn.argv = req->argv;
  spawn.cwd = req->cwd;
  spawn.env = req->env;
  spawn.inherit_parent_env = req->inherit_parent_env;
  spawn.cols = req->cols;
  spawn.rows = req->rows;
  auto child = process::spawn(spawn, [] {});
  if (!child) {
    spdlog::warn("pty host could not spawn: pane={} error={}", req->pane_id, child.error());
    return {pane_down(req->pane_id, "the child could not be spawned: " + child.error())};
  }
  auto pane = std::make_unique<Pane>(std::move(*child));
  pane->agent_id = req->agent_id;
  pane->session_generation = req->session_generation;
  pane->child_pid = pane->child.child_pid();
  pane->cols = req->cols;
  pane->rows = req->rows;
  PaneReady ready{req->pane_id, pane->child_pid, req->cols, req->rows, 0, 0};
  panes_[req->pane_id] = std::move(pane);
  return {json_reply(Kind::SpawnAck, ready)};
}

std::vector<Reply> Host::on_attach(const frame::Frame& frame) {
  auto req = frame::parse_json<PaneRef>(frame);
  if (!req) return {};
  auto it = panes_.find(req->pane_id);
  if (it == panes_.end()) return {pane_down(req->pane_id, "there is no such pane in this host")};
  Pane& p = *it->second;
  p.input_error_reported = false;
  std::string replay = p.ring.replay();
  std::vector<Reply> out;
  out.push_back(json_reply(Kind::AttachAck, PaneReady{req->pane_id, p.child_pid, p.cols, p.rows, replay.size(),
                                                      p.ring.replay_offset()}));
  // A replay larger than one frame goes out in several Data frames, so an
  // oversized replay never costs the connection.
  std::size_t room = frame::MAX_PAYLOAD > req->pane_id.size() + 1 ? frame::MAX_PAYLOAD - req->pane_id.size() - 1 : 0;
  std::string_view rest = replay;
  while (!rest.empty() && room > 0) {
    std::string_view part = rest.substr(0, room);
    out.push_back(frame_reply(Kind::Data, addressed(req->pane_id, part)));
    rest.remove_prefix(part.size());
  }
  return out;
}

void Host::on_input(const frame::Frame& frame) {
  auto a = split_addressed(frame.payload);
  if (!a) return;
  auto it = panes_.find(a->pane_id);
  if (it == panes_.end()) return;
  if (auto r = it->second->child.writer().submit(a->bytes); !r) {
    spdlog::warn("pty host write to child failed: pane={} error={}", a->pane_id, r.error().message);
  }
}

std::vector<Reply> Host::on_arm(const frame::Frame& frame) {
  auto req = frame::parse_json<ArmRequest>(frame);
  if (!req) return {};
  auto it = panes_.find(req->pane_id);
  if (it == panes_.end()) return {};
  Pane& p = *it->second;
  bool want = *frame.kind == Kind::Arm;
  if (!want && p.last_output_at && now() - *p.last_output_at < DISARM_QUIET) {
    spdlog::info("pty host refused a disarm: this pane produced output moments ago pane={}", req->pane_id);
  } else {
    p.armed = want;
  }
  return {json_reply(Kind::ArmAck, ArmRequest{req->pane_id, p.armed})};
}

Host::PumpPass Host::pump_pass(Released& released) {
  PumpPass pass;
  std::vector<Reply> errors, data, downs;
  for (auto& [id, pane] : panes_) {
    if (!pane->input_error_reported) {
      if (auto err = pane->child.writer().error()) {
        pane->input_error_reported = true;
        errors.push_back(json_reply(Kind::InputError, PaneInputError{id, err->message}));
      }
    }
  }
  std::vector<std::string> down_ids;
  for (auto& [id, pane] : panes_) {
    if (pane->ring.unacknowledged() >= FLOW_WINDOW) continue;
    std::string batch;
    bool disconnected = false, empty = false;
    auto& output = pane->child.output();
    while (batch.size() < PUMP_BATCH) {
      auto got = output.try_recv();
      if (auto* piece = std::get_if<std::string>(&got)) {
        batch += *piece;
      } else if (std::holds_alternative<pty_flow::Disconnected>(got)) {
        disconnected = true;
        break;
      } else {
        empty = true;
        break;
      }
    }
    if (!batch.empty()) {
      pane->last_output_at = now();
      pane->ring.append(batch);
      data.push_back(frame_reply(Kind::Data, addressed(id, batch)));
      pane->exit_seen_at.reset();
      pass.had_data = true;
    }
    bool down = disconnected;
    if (!down && batch.empty() && empty) {
      if (!pane->child.has_exited()) {
        pane->exit_seen_at.reset();
      } else {
        if (!pane->exit_seen_at) pane->exit_seen_at = now();
        down = now() - *pane->exit_seen_at >= 250ms;
      }
    }
    if (down) down_ids.push_back(id);
  }
  for (const auto& id : down_ids) {
    auto it = panes_.find(id);
    released.push_back(std::move(it->second));
    panes_.erase(it);
    downs.push_back(pane_down(id, "the child exited"));
  }
  // A pane's final output goes out before the news that it is down.
  for (auto* group : {&errors, &data, &downs})
    for (auto& r : *group) pass.frames.push_back(std::move(r));
  return pass;
}

bool Host::connection_end(Released& released) {
  owner_pid_.reset();
  for (auto it = panes_.begin(); it != panes_.end();) {
    if (!it->second->armed) {
      released.push_back(std::move(it->second));
      it = panes_.erase(it);
    } else {
      ++it;
    }
  }
  return panes_.empty();
}

void Host::take_all(Released& released) {
  for (auto& [id, pane] : panes_) released.push_back(std::move(pane));
  panes_.clear();
}

// ---- serving ----------------------------------------------------------------------

namespace {

struct Shared {
  std::mutex mu;  // the host lock
  Host host;
  std::string socket_path;
  explicit Shared(HostConfig config, Clock clock) : host(std::move(config), std::move(clock)) {}
};

// Set by the SIGTERM handler only.
std::atomic<bool> ASKED_TO_STOP{false};

extern "C" void note_it(int) { ASKED_TO_STOP.store(true); }

void stop_cleanly_on_sigterm(const std::shared_ptr<Shared>& shared) {
  while (!ASKED_TO_STOP.load()) std::this_thread::sleep_for(50ms);
  auto deadline = std::chrono::steady_clock::now() + 1500ms;
  for (;;) {
    std::unique_lock lock(shared->mu, std::try_to_lock);
    if (lock.owns_lock()) {
      Released released;
      shared->host.take_all(released);
      lock.unlock();
      released.clear();  // each pane ends its child and process tree
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      spdlog::warn("pty host could not take its own lock to reap; its panes may outlive it");
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::unlink(shared->socket_path.c_str());
  if (auto logger = spdlog::default_logger()) logger->flush();
  ::_exit(0);
}

struct ConnState {
  std::mutex writer_mu;
  Connection writer;
  std::atomic<bool> closed{false};
};

// Writes frames in order; false once a write failed.
bool write_frames(ConnState& conn, const std::vector<Reply>& frames) {
  std::lock_guard lock(conn.writer_mu);
  for (const auto& r : frames) {
    if (r.type != Reply::Type::Frame) continue;
    if (auto w = frame::write_frame(conn.writer, r.kind, r.payload); !w) return false;
  }
  return true;
}

void pump(const std::shared_ptr<Shared>& shared, const std::shared_ptr<ConnState>& conn,
          const std::atomic<bool>& stop) {
  while (!stop.load() && !conn->closed.load()) {
    Released released;
    Host::PumpPass pass;
    {
      std::lock_guard lock(shared->mu);
      pass = shared->host.pump_pass(released);
    }
    released.clear();
    for (const auto& f : pass.frames) {
      if (!write_frames(*conn, {f})) return;
    }
    if (!pass.had_data) std::this_thread::sleep_for(4ms);
  }
}

enum class ConnectionOutcome { Continue, HostDone };

ConnectionOutcome serve_connection(const std::shared_ptr<Shared>& shared, Connection reader, std::atomic<bool>& stop) {
  auto conn = std::make_shared<ConnState>();
  std::thread pump_thread;
  bool handshaken = false;
  if (auto dup = reader.duplicate(); !dup) {
    spdlog::warn("pty host could not split its connection: error={}", dup.error().message());
  } else {
    conn->writer = std::move(*dup);
    try {
      pump_thread = panic::guarded_thread("pty-host-pump", [shared, conn, &stop] { pump(shared, conn, stop); });
    } catch (const std::exception& e) {
      spdlog::warn("pty host could not start its pump: error={}", e.what());
    }
    bool done = false;
    while (!done) {
      auto f = frame::read_frame(reader);
      if (!f) {
        if (!f.error().closed()) spdlog::warn("pty host read failed: error={}", f.error().text);
        break;
      }
      std::vector<Reply> replies;
      Released released;
      {
        std::lock_guard lock(shared->mu);
        replies = shared->host.handle(*f, handshaken, released);
      }
      released.clear();
      std::lock_guard wlock(conn->writer_mu);
      for (const auto& r : replies) {
        if (r.type == Reply::Type::Frame) {
          if (auto w = frame::write_frame(conn->writer, r.kind, r.payload); !w) {
            done = true;
            break;
          }
        } else if (r.type == Reply::Type::Close) {
          spdlog::warn("pty host is closing the connection: reason={}", r.reason);
          done = true;
        } else {
          stop.store(true);
          done = true;
        }
      }
    }
  }
  conn->closed.store(true);
  if (pump_thread.joinable()) pump_thread.join();
  reader.shutdown();
  Released released;
  bool empty;
  {
    std::lock_guard lock(shared->mu);
    empty = shared->host.connection_end(released);
  }
  released.clear();
  // A peer that never completed the handshake is not the app leaving: a
  // refused connection must not end the host.
  if (empty && !stop.load() && handshaken) {
    spdlog::info("pty host exiting: the app is gone and no pane is armed");
    return ConnectionOutcome::HostDone;
  }
  return ConnectionOutcome::Continue;
}

void reap_all(const std::shared_ptr<Shared>& shared) {
  Released released;
  {
    std::lock_guard lock(shared->mu);
    shared->host.take_all(released);
  }
  released.clear();
}

}  // namespace

tl::expected<void, std::string> serve(const HostConfig& config, std::chrono::seconds grace, const ServeOptions& options) {
  // Only inside the user's private folder is the socket out of other users'
  // reach from the moment it exists.
  std::string dir = transport::socket_dir();
  if (std::filesystem::path(config.endpoint).parent_path() != dir)
    return tl::unexpected(fmt::format("the endpoint {} is not inside the private folder {}", config.endpoint, dir));
  auto listener = transport::imp::Listener::bind(transport::Endpoint{config.endpoint});
  if (!listener) return tl::unexpected("bind " + config.endpoint + ": " + listener.error().message());
  auto shared = std::make_shared<Shared>(config, options.clock);
  shared->socket_path = listener->path();
  std::atomic<bool> stop{false};

  if (options.handle_sigterm) {
    try {
      std::thread t = panic::guarded_thread("pty-host-sigterm", [shared] { stop_cleanly_on_sigterm(shared); });
      t.detach();
      struct sigaction sa{};
      sa.sa_handler = note_it;
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGTERM, &sa, nullptr);
    } catch (const std::exception& e) {
      spdlog::warn(
          "pty host could not start its shutdown thread; SIGTERM keeps its default meaning and this host's panes "
          "will outlive it: error={}",
          e.what());
    }
  }

  auto queue = std::make_shared<util::channel::Channel<Connection>>();
  auto closing = std::make_shared<std::atomic<bool>>(false);
  const transport::imp::Listener& l = *listener;
  std::thread accept_thread;
  try {
    accept_thread = panic::guarded_thread("pty-host-accept", [&l, queue, closing] {
      for (;;) {
        auto c = l.accept();
        if (closing->load()) return;
        if (!c) {
          spdlog::warn("pty host accept failed: error={}", c.error().message());
          std::this_thread::sleep_for(20ms);
          continue;
        }
        if (!queue->send(std::move(*c))) return;  // the connection just accepted closes here
      }
    });
  } catch (const std::exception& e) {
    return tl::unexpected(std::string("start the accept thread: ") + e.what());
  }

  for (;;) {
    if (stop.load()) {
      reap_all(shared);
      break;
    }
    auto c = queue->recv_for(grace);
    if (!c) {
      if (!queue->closed())
        spdlog::info("pty host exiting: nobody came back within the grace seconds={}", grace.count());
      reap_all(shared);
      break;
    }
    if (serve_connection(shared, std::move(*c), stop) == ConnectionOutcome::HostDone) break;
  }

  queue->close();
  closing->store(true);
  ::shutdown(listener->fd(), SHUT_RDWR);
  if (accept_thread.joinable()) accept_thread.join();
  while (auto pending = queue->try_recv()) {
  }
  return {};
}

}  // namespace backend::pty_host::server
