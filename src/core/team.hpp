#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ask.hpp"
#include "core/store.hpp"

namespace core::router {
struct Request;
}

// The team server as the shim routes reach it: the calling agent resolved
// from its bearer token, and the coordination tools those routes run.
namespace core::team {

// The agent a request's token resolved to.
struct Caller {
  std::string agent_id;
  std::string workspace_id;
};

// The caller as a tool sees it, re-read from the store.
struct CallerCtx {
  std::string agent_id;
  std::string workspace_id;
  std::string name;
};

// The agent token of a request: the "Authorization" header with the
// "Bearer" scheme (any case, trimmed), else the first non-empty "agent="
// query parameter.
std::optional<std::string> extract_token(const router::Request& req);

// The caller layer: looks the token up in the store's token index. Never
// answers a request itself.
std::optional<Caller> resolve_caller(const store::Store& store, const router::Request& req);

class WendrixMcp {
 public:
  explicit WendrixMcp(store::Store store) : store_(std::move(store)) {}

  // None without a caller or when the caller's agent record is gone.
  std::optional<CallerCtx> caller_ctx(const std::optional<Caller>& caller) const;
  // The "path" of the caller's workspace record.
  std::optional<std::string> caller_ws_path(const CallerCtx& ctx) const;

  // The send_message tool: a message to one teammate by name.
  std::string send_message(const std::optional<Caller>& caller, const std::string& to, const std::string& text) const;
  // The append_board tool: a name-stamped note on the team board.
  std::string append_board(const std::optional<Caller>& caller, const std::string& note) const;

  // Opens a question for the user and hands its outcome to 'done' once it
  // ends; a refusal is returned at once (and 'done' is not called).
  std::optional<ask::AskRefusal> ask_and_park(const CallerCtx& ctx, const std::string& question,
                                              const std::vector<std::string>& options,
                                              std::optional<std::uint64_t> timeout_secs,
                                              std::function<void(ask::AskOutcome)> done) const;

 private:
  store::Store store_;
};

}  // namespace core::team
