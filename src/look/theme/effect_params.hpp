#pragma once

#include <cstdint>

#include "theme/fields.hpp"

// Parameter records of the activity effects, one per effect kind. Each is
// held once in the activity theme under its key and shared by every state
// that shows the effect.
namespace theme {

enum class MetalPreset : std::uint8_t { chromatic, silver, gold };
enum class MoteShape : std::uint8_t { sphere, square, triangle, star };

const fields::EnumSpec& enum_spec(MetalPreset);
const fields::EnumSpec& enum_spec(MoteShape);

// Stored under "pulse".
struct PulseFxParams {
  PulseFxParams();
  float size;
  float brightness;
  float speed;
  bool operator==(const PulseFxParams& o) const;
};

// Stored under "sphere".
struct SpherePulseFxParams {
  SpherePulseFxParams();
  float size;
  float brightness;
  float speed;
  float depth;
  float spread;
  float core;
  float origin_x;
  float origin_y;
  float attack;
  bool operator==(const SpherePulseFxParams& o) const;
};

// Stored under "rotate".
struct RotateFxParams {
  RotateFxParams();
  float thickness;
  float brightness;
  float speed;
  float beam_width;
  bool operator==(const RotateFxParams& o) const;
};

// Stored under "metal".
struct MetalFxParams {
  MetalFxParams();
  MetalPreset preset;
  float thickness;
  float brightness;
  float speed;
  bool operator==(const MetalFxParams& o) const;
};

// Stored under "electric".
struct ElectricFxParams {
  ElectricFxParams();
  float thickness;
  float brightness;
  float speed;
  float chaos;
  float detail;
  bool operator==(const ElectricFxParams& o) const;
};

// Stored under "dash".
struct DashFxParams {
  DashFxParams();
  float thickness;
  float brightness;
  float speed;
  float density;
  bool operator==(const DashFxParams& o) const;
};

// Stored under "trace".
struct TraceFxParams {
  TraceFxParams();
  float thickness;
  float brightness;
  float speed;
  float length;
  float count;
  bool operator==(const TraceFxParams& o) const;
};

// Stored under "shimmer".
struct ShimmerFxParams {
  ShimmerFxParams();
  float thickness;
  float brightness;
  float speed;
  bool operator==(const ShimmerFxParams& o) const;
};

// Stored under "flame".
struct FlameFxParams {
  FlameFxParams();
  float thickness;
  float brightness;
  float speed;
  float turbulence;
  bool operator==(const FlameFxParams& o) const;
};

// Stored under "aurora".
struct AuroraFxParams {
  AuroraFxParams();
  float thickness;
  float brightness;
  float speed;
  float spread;
  bool operator==(const AuroraFxParams& o) const;
};

// Stored under "scan".
struct ScanFxParams {
  ScanFxParams();
  float thickness;
  float brightness;
  float speed;
  float wake;
  bool operator==(const ScanFxParams& o) const;
};

// Stored under "neon".
struct NeonFxParams {
  NeonFxParams();
  float thickness;
  float brightness;
  float speed;
  bool operator==(const NeonFxParams& o) const;
};

// Stored under "prism".
struct PrismFxParams {
  PrismFxParams();
  float thickness;
  float brightness;
  float speed;
  float blend;
  bool operator==(const PrismFxParams& o) const;
};

// Stored under "ripple".
struct RippleFxParams {
  RippleFxParams();
  float thickness;
  float brightness;
  float speed;
  float spacing;
  bool operator==(const RippleFxParams& o) const;
};

// Stored under "ember".
struct EmberFxParams {
  EmberFxParams();
  float thickness;
  float brightness;
  float speed;
  float density;
  bool operator==(const EmberFxParams& o) const;
};

// Stored under "starlight".
struct StarlightFxParams {
  StarlightFxParams();
  float thickness;
  float brightness;
  float speed;
  float density;
  bool operator==(const StarlightFxParams& o) const;
};

// Stored under "tide".
struct TideFxParams {
  TideFxParams();
  float thickness;
  float brightness;
  float speed;
  float foam;
  bool operator==(const TideFxParams& o) const;
};

// Stored under "motes".
struct MotesFxParams {
  MotesFxParams();
  float thickness;
  float brightness;
  float speed;
  float density;
  MoteShape shape;
  float falloff;
  float core;
  float wobble;
  bool operator==(const MotesFxParams& o) const;
};

}  // namespace theme

namespace theme::fields {

template <>
struct Of<PulseFxParams> {
  static constexpr std::string_view name = "PulseFxParams";
  using P = PulseFxParams;
  static constexpr std::string_view key = "pulse";
  static constexpr auto list = std::tuple{
      number("size", &P::size, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
  };
};

template <>
struct Of<SpherePulseFxParams> {
  static constexpr std::string_view name = "SpherePulseFxParams";
  using P = SpherePulseFxParams;
  static constexpr std::string_view key = "sphere";
  static constexpr auto list = std::tuple{
      number("size", &P::size, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("depth", &P::depth, 0.35f, 0.0f, 1.0f),
      number("spread", &P::spread, 1.0f, 0.35f, 2.5f),
      number("core", &P::core, 0.0f, 0.0f, 1.0f),
      number("origin_x", &P::origin_x, 0.5f, 0.0f, 1.0f),
      number("origin_y", &P::origin_y, 0.14f, 0.0f, 1.0f),
      number("attack", &P::attack, 0.0f, 0.0f, 1.0f),
  };
};

template <>
struct Of<RotateFxParams> {
  static constexpr std::string_view name = "RotateFxParams";
  using P = RotateFxParams;
  static constexpr std::string_view key = "rotate";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("beam_width", &P::beam_width, 0.12f, 0.04f, 0.4f),
  };
};

template <>
struct Of<MetalFxParams> {
  static constexpr std::string_view name = "MetalFxParams";
  using P = MetalFxParams;
  static constexpr std::string_view key = "metal";
  static constexpr auto list = std::tuple{
      Value<P, MetalPreset>{"preset", &P::preset, [] { return MetalPreset::chromatic; }},
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
  };
};

template <>
struct Of<ElectricFxParams> {
  static constexpr std::string_view name = "ElectricFxParams";
  using P = ElectricFxParams;
  static constexpr std::string_view key = "electric";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("chaos", &P::chaos, 0.35f, 0.05f, 1.0f),
      number("detail", &P::detail, 0.78f, 0.15f, 1.0f),
  };
};

template <>
struct Of<DashFxParams> {
  static constexpr std::string_view name = "DashFxParams";
  using P = DashFxParams;
  static constexpr std::string_view key = "dash";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("density", &P::density, 14.0f, 6.0f, 28.0f),
  };
};

template <>
struct Of<TraceFxParams> {
  static constexpr std::string_view name = "TraceFxParams";
  using P = TraceFxParams;
  static constexpr std::string_view key = "trace";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 0.5f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("length", &P::length, 0.22f, 0.08f, 0.55f),
      Number<P>{"count", &P::count, 1.0f, Range{1.0f, 6.0f, 1.0f}, true},
  };
};

template <>
struct Of<ShimmerFxParams> {
  static constexpr std::string_view name = "ShimmerFxParams";
  using P = ShimmerFxParams;
  static constexpr std::string_view key = "shimmer";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
  };
};

template <>
struct Of<FlameFxParams> {
  static constexpr std::string_view name = "FlameFxParams";
  using P = FlameFxParams;
  static constexpr std::string_view key = "flame";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("turbulence", &P::turbulence, 0.55f, 0.1f, 1.0f),
  };
};

template <>
struct Of<AuroraFxParams> {
  static constexpr std::string_view name = "AuroraFxParams";
  using P = AuroraFxParams;
  static constexpr std::string_view key = "aurora";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("spread", &P::spread, 0.62f, 0.1f, 1.0f),
  };
};

template <>
struct Of<ScanFxParams> {
  static constexpr std::string_view name = "ScanFxParams";
  using P = ScanFxParams;
  static constexpr std::string_view key = "scan";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("wake", &P::wake, 0.45f, 0.05f, 1.0f),
  };
};

template <>
struct Of<NeonFxParams> {
  static constexpr std::string_view name = "NeonFxParams";
  using P = NeonFxParams;
  static constexpr std::string_view key = "neon";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
  };
};

template <>
struct Of<PrismFxParams> {
  static constexpr std::string_view name = "PrismFxParams";
  using P = PrismFxParams;
  static constexpr std::string_view key = "prism";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("blend", &P::blend, 0.35f, 0.0f, 1.0f),
  };
};

template <>
struct Of<RippleFxParams> {
  static constexpr std::string_view name = "RippleFxParams";
  using P = RippleFxParams;
  static constexpr std::string_view key = "ripple";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("spacing", &P::spacing, 0.55f, 0.15f, 1.0f),
  };
};

template <>
struct Of<EmberFxParams> {
  static constexpr std::string_view name = "EmberFxParams";
  using P = EmberFxParams;
  static constexpr std::string_view key = "ember";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("density", &P::density, 0.55f, 0.1f, 1.0f),
  };
};

template <>
struct Of<StarlightFxParams> {
  static constexpr std::string_view name = "StarlightFxParams";
  using P = StarlightFxParams;
  static constexpr std::string_view key = "starlight";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("density", &P::density, 0.5f, 0.1f, 1.0f),
  };
};

template <>
struct Of<TideFxParams> {
  static constexpr std::string_view name = "TideFxParams";
  using P = TideFxParams;
  static constexpr std::string_view key = "tide";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("foam", &P::foam, 0.5f, 0.0f, 1.0f),
  };
};

template <>
struct Of<MotesFxParams> {
  static constexpr std::string_view name = "MotesFxParams";
  using P = MotesFxParams;
  static constexpr std::string_view key = "motes";
  static constexpr auto list = std::tuple{
      number("thickness", &P::thickness, 1.0f, 0.4f, 2.5f),
      number("brightness", &P::brightness, 1.0f, 0.2f, 2.5f),
      number("speed", &P::speed, 1.0f, 0.15f, 3.0f),
      number("density", &P::density, 0.5f, 0.1f, 1.0f),
      Value<P, MoteShape>{"shape", &P::shape, [] { return MoteShape::sphere; }},
      number("falloff", &P::falloff, 2.0f, 0.4f, 6.0f),
      number("core", &P::core, 0.35f, 0.0f, 1.0f),
      number("wobble", &P::wobble, 0.55f, 0.0f, 1.0f),
  };
};

}  // namespace theme::fields

namespace theme {

THEME_RECORD_OPS(PulseFxParams)
THEME_RECORD_OPS(SpherePulseFxParams)
THEME_RECORD_OPS(RotateFxParams)
THEME_RECORD_OPS(MetalFxParams)
THEME_RECORD_OPS(ElectricFxParams)
THEME_RECORD_OPS(DashFxParams)
THEME_RECORD_OPS(TraceFxParams)
THEME_RECORD_OPS(ShimmerFxParams)
THEME_RECORD_OPS(FlameFxParams)
THEME_RECORD_OPS(AuroraFxParams)
THEME_RECORD_OPS(ScanFxParams)
THEME_RECORD_OPS(NeonFxParams)
THEME_RECORD_OPS(PrismFxParams)
THEME_RECORD_OPS(RippleFxParams)
THEME_RECORD_OPS(EmberFxParams)
THEME_RECORD_OPS(StarlightFxParams)
THEME_RECORD_OPS(TideFxParams)
THEME_RECORD_OPS(MotesFxParams)

}  // namespace theme
