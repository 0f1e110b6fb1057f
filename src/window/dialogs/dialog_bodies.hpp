#pragma once

#include <cassert>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "dialogs/modal_shell.hpp"
#include "theme/active.hpp"

struct ImDrawList;

// The body side of the large dialogs: the adapter the dialog frame runs once
// per frame inside its content area, and the layout blocks the bodies are
// built from. Sections' contents are the owners' own drawing functions.
namespace dialog_bodies {

// What the title bar asked for this frame (all false at the start of a
// frame); the dialog frame acts on them after the frame was shown.
struct ResultCells {
  bool close = false;
  bool drag = false;
  bool minimize = false;
  bool maximize = false;
};

// The body's value with the layer it drew into.
template <class R>
struct BodyResult {
  R value{};
  ImDrawList* layer = nullptr;
};

// The body's state for one frame, taken exactly once.
template <class State>
class OneShot {
 public:
  explicit OneShot(State state) : slot_(std::move(state)) {}
  std::optional<State> take() { return std::exchange(slot_, std::nullopt); }
  bool filled() const { return slot_.has_value(); }

 private:
  std::optional<State> slot_;
};

namespace detail {
// Makes the current region's content at least as large as what is left of
// it, so the frame's background never shrinks to what a body draws.
void fill_region();
ImDrawList* current_layer();
}  // namespace detail

// A dialog's body for one frame: built by the owner with the frame's state,
// handed to modal_shell::modal_viewport, run at most once. A skeleton that
// returns nothing gives std::monostate.
template <class State, class Skeleton>
class HostedBody {
 public:
  using Raw = std::invoke_result_t<Skeleton&, State&>;
  using Value = std::conditional_t<std::is_void_v<Raw>, std::monostate, Raw>;

  HostedBody(ResultCells& cells, State state, Skeleton skeleton)
      : cells_(&cells), slot_(std::move(state)), skeleton_(std::move(skeleton)) {}

  BodyResult<Value> operator()(const modal_shell::TitleBarOutcome& bar) {
    BodyResult<Value> out;
    detail::fill_region();
    *cells_ = ResultCells{bar.close, bar.drag, bar.minimize, bar.maximize};
    auto state = slot_.take();
    assert(state && "a dialog body runs once per frame");
    if (!state) return out;
    if constexpr (std::is_void_v<Raw>) {
      skeleton_(*state);
    } else {
      out.value = skeleton_(*state);
    }
    out.layer = detail::current_layer();
    return out;
  }

 private:
  ResultCells* cells_;
  OneShot<State> slot_;
  Skeleton skeleton_;
};

template <class State, class Skeleton>
HostedBody<State, Skeleton> hosted_body(ResultCells& cells, State state, Skeleton skeleton) {
  return HostedBody<State, Skeleton>(cells, std::move(state), std::move(skeleton));
}

// ---- layout blocks -------------------------------------------------------------

// Moves the cursor down by `points`.
void gap(float points);

// A fixed text in one palette colour, wrapped, then a gap.
void note_line(const std::string& text, theme::Color32 colour, float gap_after);

// A horizontal row, its items centred on the interaction height; the owner
// draws them (placing each after the previous one).
void header_row(const std::function<void()>& contents);

// A vertical scroll area under `id` taking the rest of the region in both
// directions; the owner draws its rows.
void list_area(const char* id, const std::function<void()>& rows);

// The form area's size: the available width by what is left once the
// separator and footer below have their 48 points and one item spacing,
// never less than 1 point high.
modal_shell::Vec2 form_area_size(modal_shell::Vec2 available, float item_spacing_y);

// A top-down region of form_area_size in which the owner draws its form
// (with its own scroll area).
void form_area(const char* id, const std::function<void()>& form);

// The owner's notice in the theme's inset card.
void notice_card(const std::function<void()>& contents);

// A nested scope below the form area for the dialog's buttons.
void footer_scope(const std::function<void()>& footer);

}  // namespace dialog_bodies
