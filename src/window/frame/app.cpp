#include "frame/app.hpp"

#include <fcntl.h>
#include <imgui.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/redact.hpp"
#include "term/term.hpp"
#include "toolkit.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"
#include "frame/windump.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void push_key(std::string& bytes, std::string_view key, const window_frame::Modifiers& mods) {
  if (mods.ctrl) {
    if (!key.empty() && is_ascii_letter(key.front())) {
      const char upper = char(key.front() & ~0x20);
      bytes.push_back(char(upper - 64));
    }
    return;
  }
  if (key == "Down") bytes += "\x1b[B";
  else if (key == "Left") bytes += "\x1b[D";
  else if (key == "Right") bytes += "\x1b[C";
  else if (key == "Up") bytes += "\x1b[A";
  else if (key == "Escape") bytes += '\x1b';
  else if (key == "Tab") bytes += '\t';
  else if (key == "Backspace") bytes += '\x7f';
  else if (key == "Enter") bytes += '\r';
}

std::string single_terminal_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && *shell) return shell;
  return "/bin/sh";
}

termview::ViewColors single_terminal_colors() {
  termview::ViewColors c;
  c.palette = theme::RuntimePalette::from_definition(theme::ThemeDefinition{});
  c.terminal_bg = c.palette.terminal_background;
  c.terminal_bg.a = 255;
  return c;
}

WxApp::WxApp(window_frame::CreationContext& cc, const std::string& working_folder) : pane_(COLUMNS, ROWS) {
  auto waker = cc.frame ? cc.frame->repaint_waker() : std::function<void()>{};
  auto spawned = pty::PtyHandle::spawn(single_terminal_shell(), working_folder, COLUMNS, ROWS, std::move(waker));
  if (spawned) {
    pane_.pty = std::move(*spawned);
  } else {
    error_ = "PTY spawn failed: " + spawned.error();
    spdlog::error("single terminal: {}", *error_);
  }
  started_ = std::chrono::steady_clock::now();

  if (cc.imgui) {
    font_ = termview::add_monospace_font(FONT_SIZE);
    if (font_ && cc.frame) cc.frame->reload_fonts();
    if (!font_) font_ = ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
    cell_ = termview::cell_metrics(font_, FONT_SIZE);
  }
}

std::array<float, 4> WxApp::clear_color() const {
  // Grey 12 at alpha 180, premultiplied.
  return {12.0f / 255.0f, 12.0f / 255.0f, 12.0f / 255.0f, 180.0f / 255.0f};
}

void WxApp::update(window_frame::Frame& frame) {
  pane_.pump();
  if (auto deadline = pane_.parser.sync_timeout()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    frame.request_repaint_after(std::max(left, std::chrono::milliseconds(0)));
  }
  dump(frame);
  send_input(frame);
  draw(frame);
}

void WxApp::dump(window_frame::Frame& frame) {
  if (dumped_ || !windump::requested()) return;
  const float elapsed = std::chrono::duration<float>(std::chrono::steady_clock::now() - started_).count();
  if (elapsed < DUMP_AFTER_SECONDS) {
    // Another frame when the time has come, however quiet the shell is.
    auto left = std::chrono::duration<float>(DUMP_AFTER_SECONDS - elapsed);
    frame.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(left));
    return;
  }
  const std::string text = core::redact::scrub(term::grid_to_text(pane_.term, COLUMNS, ROWS));
  windump::write_and_report("wendrix_windump.txt", text);
  dumped_ = true;
  frame.send_viewport_cmd(window_frame::ViewportCommand::close());
}

void WxApp::send_input(const window_frame::Frame& frame) {
  std::string bytes;
  for (const auto& e : frame.events()) {
    if (e.kind == window_frame::InputEvent::Kind::Text) {
      bytes += e.text;
    } else if (e.pressed) {
      push_key(bytes, e.key, e.modifiers);
    }
  }
  if (bytes.empty() || !pane_.pty) return;
  (void)pane_.pty->write(bytes);
  (void)pane_.pty->flush();
}

void WxApp::draw(window_frame::Frame& frame) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##single-terminal", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
  ImGui::PopStyleVar(2);
  if (error_) {
    ImGui::TextColored(ImVec4(1.0f, 128.0f / 255.0f, 128.0f / 255.0f, 1.0f), "%s", error_->c_str());
  } else {
    const termview::Color bg = colors_.terminal_bg;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The terminal owns the whole window, edges included.
    draw->PushClipRectFullScreen();
    draw->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), toolkit::im_color(bg));
    const auto snap = termview::terminal_snapshot(pane_.term, COLUMNS, ROWS, false, false, {}, colors_);
    std::optional<termview::PlainCursor> cursor;
    const auto shape = pane_.term.cursor_style().shape;
    if (snap.cursor && shape != term::CursorShape::Hidden) {
      const auto draw_as = shape == term::CursorShape::Beam        ? termview::CursorDraw::Bar
                           : shape == term::CursorShape::Underline ? termview::CursorDraw::Underline
                                                                   : termview::CursorDraw::Block;
      cursor = termview::PlainCursor{termview::cursor_color(pane_.term, colors_.palette), draw_as, (*snap.cursor)[0],
                                     (*snap.cursor)[1]};
    }
    const auto origin = grid_origin();
    termview::paint_plain(draw, {vp->Pos.x + origin[0], vp->Pos.y + origin[1]}, snap, cell_, font_, FONT_SIZE,
                          cursor, frame.viewport_info().pixels_per_point);
    draw->PopClipRect();
  }
  ImGui::End();
}

std::unique_ptr<window_frame::App> build_single_terminal(window_frame::CreationContext& cc,
                                                         const std::string& working_folder) {
  return std::make_unique<WxApp>(cc, working_folder);
}

}  // namespace app
