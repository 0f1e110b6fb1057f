#include "unreal/plugin.hpp"

namespace unreal::plugin {

const sjson::RecordDef<PluginInstallMarker>& PluginInstallMarker::json_record() {
  using M = PluginInstallMarker;
  static const sjson::RecordDef<M> def{"PluginInstallMarker", {
      sjson::required("plugin_sha", &M::plugin_sha),
      sjson::required("version", &M::version),
      sjson::required("installed_at_ms", &M::installed_at_ms),
      sjson::required("target", &M::target),
  }};
  return def;
}

namespace state {

const sjson::RecordDef<NotInstalled>& NotInstalled::json_record() {
  static const sjson::RecordDef<NotInstalled> def{"variant PluginState::NotInstalled", {}};
  return def;
}

const sjson::RecordDef<Current>& Current::json_record() {
  static const sjson::RecordDef<Current> def{"variant PluginState::Current",
                                             {sjson::required("marker", &Current::marker)}};
  return def;
}

const sjson::RecordDef<UpdateAvailable>& UpdateAvailable::json_record() {
  static const sjson::RecordDef<UpdateAvailable> def{"variant PluginState::UpdateAvailable",
                                                     {sjson::required("marker", &UpdateAvailable::marker)}};
  return def;
}

const sjson::RecordDef<Unmanaged>& Unmanaged::json_record() {
  static const sjson::RecordDef<Unmanaged> def{"variant PluginState::Unmanaged",
                                               {sjson::required("reason", &Unmanaged::reason)}};
  return def;
}

}  // namespace state

}  // namespace unreal::plugin
