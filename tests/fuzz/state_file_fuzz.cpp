// The state file as the store loads it (lenient parse, the load-time
// migration, the token index), then the public projection the state route
// serves; a record saved and loaded again is the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/state/projection.hpp"
#include "core/state/store.hpp"

namespace {

class NoActivity final : public core::projection::ActivityProvider {
 public:
  std::optional<std::string> activity(const std::string&) const override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  core::store::RawState state = core::store::build_raw_state(text);
  (void)core::store::rebuild_tokens(state.agents);
  const NoActivity none;
  const auto shown = core::projection::public_state_raw(state, none, "/nonexistent/wendrix-fuzz/mcp-cache.json");
  (void)shown.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  const std::string saved = state.to_compact();
  if (core::store::build_raw_state(saved).to_compact() != saved) std::abort();
  return 0;
}
