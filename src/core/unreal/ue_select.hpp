#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

// An Unreal editor selection turned into the message an agent receives:
// fixed layout, hard caps, the editor content fenced as untrusted data.
namespace unreal::ue_select {

using Triple = std::array<double, 3>;

struct UeTransform {
  Triple loc{0, 0, 0};
  Triple rot{0, 0, 0};
  Triple scale{0, 0, 0};
};

struct UeComponent {
  std::string name;
  std::string class_name;  // "class"
  std::optional<std::string> parent;
  std::optional<std::string> mesh;
  std::vector<std::string> materials;
};

struct UeItem {
  std::string actor_label, actor_name, asset_name, object_path, asset_path, package, package_path, level,
      class_path, asset_class, blueprint_path, folder;
  std::optional<UeTransform> transform;
  std::optional<Triple> bounds_extent;
  std::vector<std::string> tags;
  std::vector<UeComponent> components;
  std::optional<std::uint64_t> component_total;
  std::string property_dump;
};

// Reads one relayed item: missing keys take their empty values, unknown keys
// are ignored; a wrong type or a triple without three numbers is an error.
tl::expected<UeItem, std::string> read_item(const nlohmann::ordered_json& value);
// The item as the dump file holds it (fields in their fixed order).
nlohmann::ordered_json item_json(const UeItem& item);

inline constexpr std::size_t kPayloadCap = 12288;

// The item summary, the whole message, and whether the summary leaves
// something out.
std::string selection_body(const std::vector<UeItem>& items);
std::string format_selection(const std::vector<UeItem>& items, std::string_view note,
                             const std::optional<std::filesystem::path>& capture_path,
                             const std::optional<std::filesystem::path>& dump_path);
bool overflows(const std::vector<UeItem>& items);

// Text forms: tab, line feed and carriage return become spaces and other
// control characters go (one-line); line feeds and tabs stay (multi-line).
std::string one_line(std::string_view s);
std::string multi_line(std::string_view s);

}  // namespace unreal::ue_select
