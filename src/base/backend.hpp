#pragma once

#include <filesystem>
#include <optional>
#include <vector>

// The program root: the folder that holds the core state, the UI preference
// file and the key store.
namespace backend {

// WENDRIX_ROOT (unchanged) when set to valid UTF-8 and not empty; else the
// first folder, from the executable's folder upwards, that holds a regular
// "state.json" or is the development checkout (its top CMakeLists.txt);
// else the checkout found upwards from the working folder; else the fixed
// data root. Never fails; creates nothing.
std::filesystem::path repo_root();

// True when the folder is the top of the development checkout.
bool is_checkout_root(const std::filesystem::path& dir);

// State files carried out of an application bundle into the program root.
// Linux builds have no bundle, so nothing is ever carried.
std::vector<std::filesystem::path> migrate_bundle_state();

// Deletes "pane-logs" folders that earlier versions wrote into the program
// root and the data root.
void remove_legacy_pane_logs();

}  // namespace backend
