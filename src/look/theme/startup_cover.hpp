#pragma once

struct ImGuiContext;

namespace theme {

// The cover over the first frames of the main window: the palette's
// background over the whole window at `opacity`, in front of everything and
// taking the pointer while it shows. Nothing at or below 0.001.
void paint_startup_cover(ImGuiContext* ctx, float opacity);

// The cover's window name (the pointer goes to it while it shows).
inline constexpr const char* STARTUP_COVER_WINDOW = "##wendrix-startup-cover";

}  // namespace theme
