#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "model/app_state.hpp"
#include "model/engine.hpp"
#include "model/feed.hpp"
#include "sjson/codec.hpp"
#include "util/guarded.hpp"
#include "util/http.hpp"

// The window's only way to talk to its core: blocking loopback HTTP calls,
// one request per call on a connection of its own. Every error is one line
// of text for the caller to show or log; nothing here logs or retries.
namespace client {

// Where the core listens and the per-run control token it handed out.
struct Endpoint {
  std::string base;   // "http://127.0.0.1:{port}", no trailing slash
  std::string token;  // sent on every /api call when not blank
};

using Result = tl::expected<std::string, std::string>;
template <class T>
using Expected = tl::expected<T, std::string>;

// Overall time limits: calls the window makes inside a frame give up soon;
// the background reads of the poll thread wait longer.
inline constexpr std::chrono::seconds kFrameCallLimit{10};
inline constexpr std::chrono::seconds kBackgroundCallLimit{30};

// One path segment holding `id`: "/", "?", "#", "%", blanks and control
// characters are escaped, so an id can never change which route is called.
std::string segment(std::string_view id);

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(unsigned status);

// The detail of a refused guarded call: the body's string "detail", else
// "HTTP {status}".
std::string error_detail(std::string_view body, std::uint16_t status);

// The detail of a refused read-back write: the first string of "detail",
// "error" and "message", else the trimmed body, else a fixed text.
std::string refusal_detail(std::string_view body);

// The call shapes. Each builds the full URL from the endpoint and the path
// and gives the error texts of its shape.
namespace shape {

// A call (GET, or the say POST) whose 4xx/5xx is a transport failure; the
// body text, or "{METHOD} {url}: {why}" / "read body: {why}".
Result plain_read(const Endpoint& ep, const std::string& path, std::chrono::milliseconds limit,
                  const std::string& method = "GET", std::optional<std::string> json_body = std::nullopt);

// POST/PATCH/DELETE whose 4xx/5xx is a transport failure; the reply body is
// not read.
tl::expected<void, std::string> plain_write(const Endpoint& ep, const std::string& method, const std::string& path,
                                            std::optional<std::string> json_body, std::chrono::milliseconds limit);

// POST/PATCH that reads every status: the 2xx body, or "read {url}
// response: {why}" / "{refusal_detail} (HTTP {status} {reason})".
Result read_back(const Endpoint& ep, const std::string& method, const std::string& path,
                 std::optional<std::string> json_body, std::chrono::milliseconds limit);

// A call that returns every status as a reply; the token header goes along
// when the endpoint holds a token.
tl::expected<util::http::Reply, std::string> any_status(const Endpoint& ep, const std::string& method,
                                                        const std::string& path, std::optional<std::string> json_body,
                                                        std::chrono::milliseconds limit);

// A call that needs the control token and returns every status as a reply;
// without a token it fails before any request.
tl::expected<util::http::Reply, std::string> guarded(const Endpoint& ep, const std::string& method,
                                                     const std::string& path, std::optional<std::string> json_body,
                                                     std::chrono::milliseconds limit);

}  // namespace shape

// Reads a guarded reply: "read {label}: {why}", the error detail of a
// refusal, or "parse {label}: {why}".
template <class T>
Expected<T> read_json_response(const util::http::Reply& reply, std::string_view label) {
  if (reply.body_error) return tl::unexpected("read " + std::string(label) + ": " + *reply.body_error);
  if (reply.status < 200 || reply.status > 299)
    return tl::unexpected(error_detail(reply.body, static_cast<std::uint16_t>(reply.status)));
  auto r = sjson::from_text<T>(reply.body);
  if (!r) return tl::unexpected("parse " + std::string(label) + ": " + r.error().text());
  return std::move(*r);
}

// The refresh signal: writes poke it, the state poll waits on it.
void poke_state_refresh();
// Waits until a poke is pending or the timeout passes, then consumes every
// pending poke.
void wait_state_refresh(std::chrono::milliseconds timeout);

// ---------------------------------------------------------------- reads

Expected<model::AppState> fetch_state(const Endpoint& ep);
Expected<model::EngineCatalogResponse> fetch_engine_catalog(const Endpoint& ep);
// The catalogue reply body read as the current or the older keyed form.
Expected<model::EngineCatalogResponse> parse_engine_catalog(std::string_view body);
Expected<std::vector<model::FeedEntry>> fetch_feed(const Endpoint& ep, std::string_view workspace_id);
Expected<std::string> fetch_board(const Endpoint& ep, std::string_view workspace_id);
tl::expected<void, std::string> save_board(const Endpoint& ep, std::string_view workspace_id, const std::string& text);

// ---------------------------------------------------------------- state poll

// A value shared by the poll thread and the window.
template <class T>
using Slot = util::Guarded<T>;

// What the poll thread keeps fresh for the window.
struct PollSlots {
  model::SharedAppState state;
  std::atomic<bool> state_received{false};  // never goes back to false
  // When the request behind the current state was sent (Unix seconds); set
  // after the state, so a reader that loads it first never gets a later one.
  std::atomic<double> state_taken_at{0.0};
  Slot<std::optional<std::string>> last_error;
  Slot<std::vector<model::EngineInfo>> engines;
  std::atomic<bool> stop{false};  // set by the window when it closes
};

struct PollTiming {
  std::chrono::milliseconds interval{1000};  // wait between passes
  std::chrono::seconds catalogue_every{15};
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
};

// The poll loop; returns once it sees the stop flag at the top of a pass or
// before the catalogue read. `repaint` runs after every pass.
void run_state_poll(const Endpoint& ep, const std::shared_ptr<PollSlots>& slots, const std::function<void()>& repaint,
                    const PollTiming& timing = {});

// Runs the poll loop on its own thread. To stop it, set the stop flag and
// join: that takes at most one bounded call plus one wait.
std::thread start_state_poll(Endpoint ep, std::shared_ptr<PollSlots> slots, std::function<void()> repaint,
                             PollTiming timing = {});

}  // namespace client
