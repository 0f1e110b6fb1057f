#include "core/unreal/lifecycle.hpp"

#include "core/state/store.hpp"

namespace core::unreal::lifecycle {

// The editor link server is not part of this build, so no discovery file is
// written (an editor must not find a link that nobody answers) and there is
// none to remove.
void write_unreal_link_files_at_app_start(const store::Store&, std::uint16_t) {}

void delete_unreal_link_files_on_clean_shutdown(const store::Store&) {}

}  // namespace core::unreal::lifecycle
