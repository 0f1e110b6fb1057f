#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "structured/events.hpp"

// structured-probe: drives the structured adapter helpers outside a window.
//   --plan <launch.json> [--no-http-mcp] [--harden]   the adapter's start, as JSON
//   --project                                         "session/update" lines in, events out
namespace structured::probe {

// Exit status: 0 done, 1 the plan was refused (the reason on err), 2 usage
// or an unreadable launch file.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// A launch file: one JSON object of the launch's fields, "spec" as the
// launch-spec route answers it.
tl::expected<StructuredLaunch, std::string> launch_from_json(const nlohmann::ordered_json& v);

// {"kind": variant name, then the variant's fields}.
nlohmann::ordered_json event_to_json(const StructuredEvent& event);

}  // namespace structured::probe
