#include "theme/stored_form.hpp"

#include <nlohmann/json.hpp>

#include "theme/activity.hpp"
#include "theme/guide.hpp"
#include "theme/palette.hpp"
#include "theme/visualizer.hpp"

namespace theme::stored_form {

namespace {

using nlohmann::ordered_json;

template <class T>
ordered_json write_value(const T& v);

template <fields::Record R>
ordered_json write_record(const R& r) {
  ordered_json out = ordered_json::object();
  fields::for_each_field<R>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (std::is_same_v<F, fields::Number<R>>) {
      float v = r.*(f.member);
      if (!std::isfinite(v)) v = f.range.fallback;
      out[std::string(f.name)] = static_cast<double>(v);
    } else {
      const auto& v = r.*(f.member);
      using T = std::remove_cvref_t<decltype(v)>;
      if (f.omit == fields::Omit::if_empty) {
        if constexpr (fields::is_optional<T>::value) {
          if (!v) return;
        } else if constexpr (fields::is_vector<T>::value) {
          if (v.empty()) return;
        }
      }
      out[std::string(f.name)] = write_value(v);
    }
  });
  return out;
}

template <class T>
ordered_json write_value(const T& v) {
  if constexpr (fields::Record<T>) {
    return write_record(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v;
  } else if constexpr (std::is_enum_v<T>) {
    return std::string(enum_spec(v).wire_name(static_cast<std::uint8_t>(v)));
  } else if constexpr (std::is_same_v<T, ThemeColor>) {
    ordered_json c = ordered_json::object();
    c["r"] = v.r;
    c["g"] = v.g;
    c["b"] = v.b;
    return c;
  } else if constexpr (std::is_same_v<T, CustomSound>) {
    return v.name();
  } else if constexpr (fields::is_optional<T>::value) {
    return v ? write_value(*v) : ordered_json(nullptr);
  } else if constexpr (fields::is_vector<T>::value || fields::is_array<T>::value) {
    ordered_json a = ordered_json::array();
    for (const auto& e : v) a.push_back(write_value(e));
    return a;
  } else {
    static_assert(sizeof(T) == 0, "no stored form for this type");
  }
}

}  // namespace

template <class R>
ordered_json write(const R& record) {
  return write_record(record);
}

#define THEME_STORED_FORM(R) template ordered_json write<R>(const R&);
THEME_STORED_FORM(ThemePalette)
THEME_STORED_FORM(PulseFxParams)
THEME_STORED_FORM(SpherePulseFxParams)
THEME_STORED_FORM(RotateFxParams)
THEME_STORED_FORM(MetalFxParams)
THEME_STORED_FORM(ElectricFxParams)
THEME_STORED_FORM(DashFxParams)
THEME_STORED_FORM(TraceFxParams)
THEME_STORED_FORM(ShimmerFxParams)
THEME_STORED_FORM(FlameFxParams)
THEME_STORED_FORM(AuroraFxParams)
THEME_STORED_FORM(ScanFxParams)
THEME_STORED_FORM(NeonFxParams)
THEME_STORED_FORM(PrismFxParams)
THEME_STORED_FORM(RippleFxParams)
THEME_STORED_FORM(EmberFxParams)
THEME_STORED_FORM(StarlightFxParams)
THEME_STORED_FORM(TideFxParams)
THEME_STORED_FORM(MotesFxParams)
THEME_STORED_FORM(ActivityModeStyle)
THEME_STORED_FORM(ActivityTheme)
THEME_STORED_FORM(WorkspaceActivityTheme)
THEME_STORED_FORM(VisualizerSwitches)
THEME_STORED_FORM(RibbonParameters)
THEME_STORED_FORM(VisualizerParameters)
THEME_STORED_FORM(BackgroundMedia)
THEME_STORED_FORM(ComposeWaveParams)
THEME_STORED_FORM(GuideColorOverrides)
THEME_STORED_FORM(GuideVisualParameters)
THEME_STORED_FORM(GuideTheme)
#undef THEME_STORED_FORM

}  // namespace theme::stored_form
