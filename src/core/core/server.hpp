#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/engines/engine_catalog.hpp"
#include "core/state/mutators.hpp"
#include "core/http/router.hpp"

namespace core {
struct ControlToken;
}
namespace core::store {
class Store;
}

// The core's REST API: the route table, the control-token guard and the
// shared replies of every "/api" route.
namespace core::server {

// The complete router, ready to serve: every route of the API with the
// loopback safety middleware in front. 'port' gives the bound port for the
// Host check.
std::shared_ptr<const router::Router> router(const store::Store& store, const ControlToken& token,
                                             std::function<std::uint16_t()> port);

// None when the request carries the run's token in "x-wendrix-control-token";
// else 401 {"detail": "unauthorized"}. Constant time over the token.
std::optional<router::Response> control_rejection(const router::Request& req, const std::string& token);

// 400 {"detail": message}.
router::Response bad_request(std::string_view message);

// An engine of the catalogue as one request sees it: the catalogue files'
// locations and a copy of the definition.
struct CatalogLookup {
  engine_catalog::EngineCatalogPaths paths;
  engine_catalog::EngineDefinition definition;
};
// By key or alias, from local files only; else the error's text
// ("unknown engine: {eid}").
tl::expected<CatalogLookup, std::string> catalog_definition(const std::string& eid);

// POST "/api/engines/{eid}/probe" and "/api/engines/{eid}/authenticate":
// short runs of the engine's ACP adapter; both block their pool thread.
router::Response engine_probe_route(const router::Request& req);
router::Response engine_authenticate_route(const router::Request& req);

// 200 with the value, or the error's status with {"detail": message}.
router::Response mut_response(const mutators::MutResult& result);

// Ids of the agent records whose "workspace_id" is this workspace, in
// agents-map order (the record's "id" when it is text, else its key).
std::vector<std::string> agent_ids_in_workspace(const store::Store& store, const std::string& workspace_id);

// The plan route's own work: task checks, the Lead lookup, hand-over to
// Conduct and the plan reply.
mutators::MutResult submit_task_plan_result(const store::Store& store, const std::string& goal_id,
                                            const nlohmann::ordered_json& body);

// Submitted tasks in the form Conduct takes, or the first task's refusal.
tl::expected<nlohmann::ordered_json, mutators::MutErr> guide_plan_tasks(const nlohmann::ordered_json& tasks);

// The key in the agents map of the goal's Lead, or a refusal.
tl::expected<std::string, mutators::MutErr> goal_lead_key(const store::Store& store, const std::string& goal_id);

}  // namespace core::server
