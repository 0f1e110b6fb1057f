#pragma once

#include <cstdint>

namespace core::store {
class Store;
}

// Link discovery files of Unreal workspaces, refreshed at start and removed
// at a clean shutdown.
namespace core::unreal::lifecycle {

void write_unreal_link_files_at_app_start(const store::Store& store, std::uint16_t port);
void delete_unreal_link_files_on_clean_shutdown(const store::Store& store);

}  // namespace core::unreal::lifecycle
