#include "webpane/storage_state.hpp"

namespace webpane::storage_state {

std::optional<std::filesystem::path> capture_for_agent(const std::string&, const std::string&) {
  // No shared browser runs in this build, so there are no cookies to copy;
  // the browser tool then starts without a storage state.
  return std::nullopt;
}

}  // namespace webpane::storage_state
