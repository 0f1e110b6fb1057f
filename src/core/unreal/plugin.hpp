#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "sjson/codec.hpp"
#include "sjson/tagged.hpp"

// What the program knows about the editor plugins it places into Unreal
// projects and engines: the marker that proves it placed a plugin folder and
// the state of such a folder.
namespace unreal::plugin {

// The marker file the installer writes into a plugin folder it placed.
struct PluginInstallMarker {
  std::string plugin_sha;  // digest of the archive the plugin came from
  std::string version;
  std::uint64_t installed_at_ms = 0;
  std::string target;  // the project or engine folder it was installed for

  // The four keys in this order, all required; other keys are ignored.
  static const sjson::RecordDef<PluginInstallMarker>& json_record();
  bool operator==(const PluginInstallMarker&) const = default;
};

namespace state {
// The folder does not exist or cannot be examined.
struct NotInstalled {
  static const sjson::RecordDef<NotInstalled>& json_record();
  bool operator==(const NotInstalled&) const = default;
};
// A marker whose digest is the expected one.
struct Current {
  PluginInstallMarker marker;
  static const sjson::RecordDef<Current>& json_record();
  bool operator==(const Current&) const = default;
};
// A marker whose digest differs from the expected one.
struct UpdateAvailable {
  PluginInstallMarker marker;
  static const sjson::RecordDef<UpdateAvailable>& json_record();
  bool operator==(const UpdateAvailable&) const = default;
};
// The folder exists but nothing shows that the program placed it.
struct Unmanaged {
  std::string reason;
  static const sjson::RecordDef<Unmanaged>& json_record();
  bool operator==(const Unmanaged&) const = default;
};
}  // namespace state

// JSON: {"state": "not_installed" | "current" | "update_available" |
// "unmanaged", ...} with "marker" or "reason" beside the tag.
using PluginState = std::variant<state::NotInstalled, state::Current, state::UpdateAvailable, state::Unmanaged>;

}  // namespace unreal::plugin

template <>
struct sjson::TaggedNames<unreal::plugin::PluginState> {
  static constexpr std::string_view name = "PluginState";
  static constexpr std::string_view tag = "state";
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 4> variants{
      {{"not_installed", 0}, {"current", 1}, {"update_available", 2}, {"unmanaged", 3}}};
};
