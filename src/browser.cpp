#include "browser.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "util/fs.hpp"

// ---- main window --------------------------------------------------------

#include <imgui.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "backend/engines/grok.hpp"
#include "backend/engines/opencode.hpp"
#include "branding.hpp"
#include "fx_fixtures.hpp"
#include "gpu_backend.hpp"
#include "theme/active.hpp"
#include "theme/apply.hpp"
#include "storage.hpp"
#include "util/png.hpp"
#include "util/utf8.hpp"
#include "window_frame.hpp"
#include "window_memory.hpp"

namespace browser {

namespace {

std::atomic<bool> g_shotdump_failed{false};

// Frames drawn before the screenshot is taken: enough for the toolkit to lay
// the window out at its final size.
constexpr std::uint64_t kShotdumpSettleFrames = 3;
// Seconds after which the mode gives up waiting for its picture.
constexpr double kShotdumpGiveUpSeconds = 14.0;

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<float> parse_positive_float(std::string_view text) {
  std::string t(util::utf8::trim(text));
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  float v = std::strtof(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  if (!std::isfinite(v) || !(v > 0.0f)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::array<float, 2>> parse_shotdump_size(std::string_view value) {
  std::string_view v = util::utf8::trim(value);
  std::size_t sep = v.find_first_of("xX");
  if (sep == std::string_view::npos) return std::nullopt;
  auto w = parse_positive_float(v.substr(0, sep));
  auto h = parse_positive_float(v.substr(sep + 1));
  if (!w || !h) return std::nullopt;
  return std::array<float, 2>{std::clamp(*w, 1000.0f, 16384.0f), std::clamp(*h, 680.0f, 16384.0f)};
}

std::optional<std::array<float, 2>> shotdump_window_size() {
  static const std::optional<std::array<float, 2>> size = [] {
    std::optional<std::array<float, 2>> out;
    if (!env_text("WENDRIX_SHOTDUMP")) return out;
    auto value = env_text("WENDRIX_SHOTDUMP_SIZE");
    if (!value) return out;
    out = parse_shotdump_size(*value);
    if (out) {
      std::fputs(fmt::format("SHOTDUMP window size {}x{}\n", (*out)[0], (*out)[1]).c_str(), stdout);
      std::fflush(stdout);
    }
    return out;
  }();
  return size;
}

std::string shotdump_file_name(std::string_view scene) {
  std::string name;
  for (char c : scene) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name.push_back(alnum ? c : '-');
  }
  return "wendrix_shotdump_" + name + ".png";
}

bool shotdump_failed() { return g_shotdump_failed.load(); }

struct Browser::State {
  std::string program_root;
  std::optional<std::string> base_url;
  std::optional<std::string> control_token;
  std::optional<ReopenReason> reopen;
  vitrel::textures::TextureHandle logo;
  vitrel::textures::TextureHandle icon;
  std::uint64_t applied_theme_revision = 0;
  // Screenshot mode.
  bool shot_fixture_ready = true;
  bool shot_done = false;
  bool shot_capture_requested = false;
};

Browser::Browser() : s_(std::make_unique<State>()) {}
Browser::~Browser() = default;

std::unique_ptr<Browser> Browser::create(window_frame::CreationContext& cc, const std::string& program_root,
                                         std::optional<std::string> base_url,
                                         std::optional<std::string> control_token,
                                         std::optional<ReopenReason> reopen) {
  std::unique_ptr<Browser> b(new Browser());
  storage::set_pref_path(std::filesystem::path(program_root) / ".wendrix_ui.json");
  backend::engines::opencode::load_prefs();
  backend::engines::grok::load_prefs();
  // Grok agents take the colours of whatever theme is active at launch.
  backend::engines::grok::set_active_theme_source([] {
    const theme::ThemeDefinition t = theme::active_theme();
    const auto& p = t.palette;
    return backend::engines::grok::ThemeColours{t.id,
                                                {p.terminal_background.r, p.terminal_background.g, p.terminal_background.b},
                                                {p.accent.r, p.accent.g, p.accent.b}};
  });
  b->s_->program_root = program_root;
  b->s_->base_url = std::move(base_url);
  b->s_->control_token = std::move(control_token);
  b->s_->reopen = reopen;
  b->s_->logo = branding::load_corvanthe_logo(cc.frame->textures());
  auto icon = branding::icon_data();
  vitrel::renderer::ImageDelta delta;
  delta.width = icon->width;
  delta.height = icon->height;
  delta.rgba = icon->rgba;
  b->s_->icon = cc.frame->textures().load("app-icon", std::move(delta));
  b->s_->applied_theme_revision = theme::THEME_REVISION.load(std::memory_order_relaxed);
  theme::apply(cc.imgui);
  return b;
}

bool Browser::has_back_end() const { return s_->base_url.has_value(); }

void Browser::ui(window_frame::Frame& frame) {
  if (frame.frames_completed() >= 1) gpu_backend::note_first_frame();
  if (const auto rev = theme::THEME_REVISION.load(std::memory_order_relaxed); rev != s_->applied_theme_revision) {
    s_->applied_theme_revision = rev;
    theme::apply(ImGui::GetCurrentContext());
  }
  window_memory::apply_first_launch_fit(frame);

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.075f, 0.08f, 0.11f, 1.0f));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("##wendrix-main", nullptr, flags);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = vp->Pos;
  const ImVec2 size = vp->Size;
  dl->PushClipRect(origin, ImVec2(origin.x + size.x, origin.y + size.y), false);  // paint edge to edge

  // Header: the application picture and the name.
  const float header_h = 48.0f;
  dl->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + header_h), IM_COL32(24, 28, 44, 255));
  dl->AddLine(ImVec2(origin.x, origin.y + header_h), ImVec2(origin.x + size.x, origin.y + header_h),
              IM_COL32(70, 110, 170, 255));
  if (s_->icon) {
    dl->AddImage(s_->icon.im_texture(), ImVec2(origin.x + 10, origin.y + 8), ImVec2(origin.x + 42, origin.y + 40));
  }
  dl->AddText(ImVec2(origin.x + 52, origin.y + 17), IM_COL32(230, 236, 250, 255), "Wendrix");

  // Body: no workspaces yet; without a core the window says so.
  if (!has_back_end()) {
    const char* title = "No back end";
    const char* line = "The Wendrix core did not start, so workspaces and agents are not available in this window.";
    ImVec2 ts = ImGui::CalcTextSize(title);
    ImVec2 ls = ImGui::CalcTextSize(line);
    const float cy = origin.y + size.y * 0.45f;
    const ImVec2 box_min(origin.x + (size.x - ls.x) / 2 - 24, cy - 30);
    const ImVec2 box_max(origin.x + (size.x + ls.x) / 2 + 24, cy + 44);
    dl->AddRectFilled(box_min, box_max, IM_COL32(40, 30, 36, 235), 8.0f);
    dl->AddRect(box_min, box_max, IM_COL32(220, 120, 110, 255), 8.0f, 0, 1.5f);
    dl->AddText(ImVec2(origin.x + (size.x - ts.x) / 2, cy - 16), IM_COL32(255, 170, 150, 255), title);
    dl->AddText(ImVec2(origin.x + (size.x - ls.x) / 2, cy + 12), IM_COL32(225, 225, 235, 255), line);
  }

  // Footer watermark: the maker logo.
  if (s_->logo) {
    const float side = 96.0f;
    const ImVec2 max(origin.x + size.x - 16, origin.y + size.y - 16);
    dl->AddImage(s_->logo.im_texture(), ImVec2(max.x - side, max.y - side), max, ImVec2(0, 0), ImVec2(1, 1),
                 IM_COL32(255, 255, 255, 90));
  }
  dl->PopClipRect();
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);

  // An "fx-" scene covers the whole window with its fixture.
  if (auto scene = env_text("WENDRIX_SHOTDUMP")) {
    if (auto name = fx_fixtures::fixture_name(*scene)) {
      fx_fixtures::DrawArgs args;
      args.ctx = ImGui::GetCurrentContext();
      args.layer = ImGui::GetForegroundDrawList();
      args.window = {origin.x, origin.y, origin.x + size.x, origin.y + size.y};
      args.time = theme::animation_time(args.ctx);
      s_->shot_fixture_ready = fx_fixtures::draw_scene(*name, args);
    }
  }

  shotdump(frame);
}

void Browser::shotdump(window_frame::Frame& frame) {
  auto scene = env_text("WENDRIX_SHOTDUMP");
  if (!scene || s_->shot_done) return;
  frame.request_repaint();
  auto size = shotdump_window_size();
  if (size) frame.send_viewport_cmd(window_frame::ViewportCommand::inner_size({(*size)[0], (*size)[1]}));

  // Take the picture once the window has settled at its size.
  bool settled = frame.frames_completed() >= kShotdumpSettleFrames && s_->shot_fixture_ready;
  if (settled && size) {
    const auto& inner = frame.viewport_info().inner_rect;
    settled = inner && std::lround(inner->size().x) == std::lround((*size)[0]) &&
              std::lround(inner->size().y) == std::lround((*size)[1]);
  }
  if (settled && !s_->shot_capture_requested) {
    s_->shot_capture_requested = true;
    frame.send_viewport_cmd(window_frame::ViewportCommand::screenshot());
  }

  for (const auto& shot : frame.screenshots()) {
    if (!shot.image) continue;
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    const auto name = shotdump_file_name(*scene);
    // Written like the single-terminal dump: a fresh private folder, never a
    // fixed name in the shared temporary folder.
    auto written = util::png::encode_rgba(shot.image->width, shot.image->height, shot.image->rgba)
                       .and_then([&](const std::vector<std::uint8_t>& png) {
                         return util::fs::write_private_dump(
                             tmp, "wendrix-shotdump", name,
                             std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
                       });
    if (written) {
      std::fputs(fmt::format("SHOTDUMP written to {}\n", written->string()).c_str(), stdout);
    } else {
      std::fputs(fmt::format("SHOTDUMP could not write {}: {}\n", name, written.error()).c_str(), stdout);
      g_shotdump_failed.store(true);
    }
    std::fflush(stdout);
    s_->shot_done = true;
    frame.send_viewport_cmd(window_frame::ViewportCommand::close());
    return;
  }

  if (frame.time() >= kShotdumpGiveUpSeconds) {
    std::fputs("SHOTDUMP no screenshot arrived; nothing was written\n", stdout);
    std::fflush(stdout);
    g_shotdump_failed.store(true);
    s_->shot_done = true;
    frame.send_viewport_cmd(window_frame::ViewportCommand::close());
  }
}

}  // namespace browser
