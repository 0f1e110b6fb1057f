#pragma once

#include <optional>
#include <string>

#include "core/http/router.hpp"
#include "core/team/team.hpp"
#include "core/usage.hpp"

namespace core::store {
class Store;
}

// The routes under "/team/wx/" through which the `wx` shim reaches the team
// server: who-am-I, the board, tasks, messages, questions to the user and
// plan usage. Every route resolves the calling agent from its token; the
// shim's exit codes depend on the statuses (401 for an unresolved caller,
// 409 for every other refusal).
namespace core::wx_routes {

inline constexpr const char* UNKNOWN_CALLER = "unknown caller: this token does not resolve to an Wendrix agent";

// The shim's query of the tasks route.
struct TasksQuery {
  std::string goal_id;
};

// Reads the query string; an error text when it cannot be read (a key
// given twice, a broken escape).
tl::expected<TasksQuery, std::string> read_tasks_query(std::string_view query);

// The plan-usage account the caller's engine draws on.
usage::UsageAccount caller_account(const store::Store& store, const team::Caller& caller);

// A team tool's text as the route's answer: "error: " texts are 409.
router::Response tool_result_response(const std::string& text);

// Adds the eight shim routes, behind a guard that refuses a request to
// which the team layer attached no caller.
void mount(router::Router& router, const store::Store& store);

}  // namespace core::wx_routes
