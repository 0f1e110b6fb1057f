#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiContext;
struct ImDrawList;

// Effect fixtures: elements drawn in isolation for the screenshot mode's
// "fx-" scenes, and the scenes of the effects benchmark. Both draw from the
// tables here; each effect adds its own entries.
namespace fx_fixtures {

struct Rect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  float width() const { return max_x - min_x; }
  float height() const { return max_y - min_y; }
};

struct DrawArgs {
  ImGuiContext* ctx = nullptr;
  ImDrawList* layer = nullptr;
  Rect window;  // points
  float time = 0;  // the animation clock
};

// Draws the fixture; false while its picture is not ready yet.
struct Fixture {
  std::string_view name;
  std::function<bool(const DrawArgs&)> draw;
};
const std::vector<Fixture>& fixtures();

// The scene name's fixture (after "fx-"), or nothing for another scene.
std::optional<std::string_view> fixture_name(std::string_view scene);

// An opaque backdrop in the palette's background over the window, then the
// named fixture (an unknown name draws the backdrop alone). False while the
// fixture is not ready.
bool draw_scene(std::string_view name, const DrawArgs& args);

// The frosted scenes' background: a renderer that runs the compositor over
// vertical stripes 24 points wide (accent, accent_secondary, cyan,
// warning; backdrop blur of frost amount 1) and draws the sharp canvas over
// the window. True once the compositor has run.
bool draw_frost_stripes(const DrawArgs& args);

// The glass frame builders the "fx-frame-" scenes draw, by name.
const std::vector<std::string_view>& frame_builder_names();

// The framed element most fixtures draw: 200 x 120 points, corner radius 8,
// centred, filled with surface_raised and stroked 1 point in border.
Rect card_rect(const Rect& window);
void draw_card(ImDrawList* layer, const Rect& card);

// A benchmark scene draws one pane with or without its effect (the same
// element, frame and label either way).
struct BenchScene {
  std::string_view name;
  std::function<void(const DrawArgs&, const Rect& pane, bool with_effect)> draw_pane;
  // Drawn once per frame before the panes, when set.
  std::function<void(const DrawArgs&)> draw_background;
};
const std::vector<BenchScene>& bench_scenes();

}  // namespace fx_fixtures
