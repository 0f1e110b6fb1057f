#pragma once

#include <string>
#include <vector>

// "--local-input-smoke": a whole agent terminal pane running /bin/sh; keys
// sent as the user's must come back rendered in the grid, and a resize must
// take. Returns the exit status.
namespace local_input_smoke {

int run(const std::vector<std::string>& args);

}  // namespace local_input_smoke
