#include "guide/guide_ui.hpp"

#include <imgui.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "util/utf8.hpp"

namespace guide_ui {

std::optional<std::uint64_t> stored_local_id(const guide::GuideTurn& turn) {
  const std::string& id = turn.id;
  constexpr std::string_view prefix = "guide-";
  if (id.size() <= 5 || id.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string_view rest = std::string_view(id).substr(prefix.size());
  const auto dash = rest.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(dash + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::vector<guide::GuideTurn> load_history(const std::filesystem::path& file, const guide::GuideHistorySettings& h,
                                           std::int64_t now_ms) {
  std::vector<guide::GuideTurn> turns;
  std::ifstream in(file, std::ios::binary);
  if (!in) return turns;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  if (util::utf8::lossy(text) != text) return turns;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto t = guide::turn_from_json_line(line)) turns.push_back(std::move(*t));
  }
  guide::trim_guide_history(turns, h, now_ms);
  return turns;
}

std::uint64_t next_turn_number(const std::vector<guide::GuideTurn>& turns) {
  std::set<std::uint64_t> used;
  for (const auto& t : turns) {
    if (auto n = stored_local_id(t)) used.insert(*n);
  }
  if (used.empty()) return 1;
  const std::uint64_t largest = *used.rbegin();
  if (largest < std::numeric_limits<std::uint64_t>::max()) return largest + 1;
  std::uint64_t n = 1;
  while (used.count(n)) ++n;
  return n;
}

// ---- the guide's surfaces, drawn at their least ---------------------------

void GuideUiState::release_voice() {
  voice_take.reset();
  status = settings.engine && settings.model ? "Ready" : "Offline";
}

GuideDetachedControlsOutput GuideUiState::render_detached_controls(bool expanded) {
  GuideDetachedControlsOutput out;
  ImGui::TextUnformatted(status.c_str());
  ImGui::SameLine();
  out.toggle_mode = ImGui::SmallButton(expanded ? "Compact" : "Expand");
  ImGui::SameLine();
  out.dock = ImGui::SmallButton("Dock");
  ImGui::SameLine();
  out.close = ImGui::SmallButton("Close");
  return out;
}

GuideSurfaceOutput GuideUiState::render_surface_layout(bool transcript_open) {
  GuideSurfaceOutput out;
  ImGui::TextUnformatted("Agent Guide");
  ImGui::TextDisabled("%s", status.c_str());
  out.toggle_transcript = ImGui::SmallButton(transcript_open ? "Hide transcript" : "Show transcript");
  if (transcript_open) {
    for (const auto& turn : turns) ImGui::TextWrapped("%s: %s", turn.role.c_str(), turn.text.c_str());
  }
  return out;
}

GuideSidebarEntryOutput GuideUiState::render_sidebar_entry(bool enabled, bool open) {
  GuideSidebarEntryOutput out;
  if (!enabled) ImGui::BeginDisabled();
  out.toggle_surface = ImGui::Selectable("Agent Guide", open);
  if (!enabled) ImGui::EndDisabled();
  return out;
}

}  // namespace guide_ui
