#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "unreal/ue_select.hpp"

// Files the editor link keeps for agents to read.
namespace unreal::capture {

// Writes the whole selection (text fields in their one-line or multi-line
// form, nothing clipped) as pretty JSON to "ue-dumps/selection-{ms}.json" in
// the data root, keeping the 40 newest dumps; returns the file's path, or
// "encode UE selection dump: …" / "write UE selection dump: …".
tl::expected<std::filesystem::path, std::string> store_ue_selection_dump(const std::vector<ue_select::UeItem>& items);

}  // namespace unreal::capture
