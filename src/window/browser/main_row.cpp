// The main row's rules: geometry, footer source, version stamp, the choice
// of the workspace area's blocks and the chrome scenes' staging values.
#include "browser/main_row.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "build_info.hpp"
#include "storage.hpp"
#include "util/utf8.hpp"

namespace browser {

RowGeometry row_geometry(float width, bool sidebar_open) {
  RowGeometry g;
  if (sidebar_open) {
    g.sidebar = std::clamp(0.24f * width, 190.0f, 248.0f);
    g.workspace = std::max(width - (g.sidebar + 12.0f), 260.0f);
    g.spacing = 12;
  } else {
    g.workspace = std::max(width, 260.0f);
    g.spacing = 8;
  }
  return g;
}

Size2 workspace_frame_inner(float workspace_width, float available_height) {
  return {std::max(workspace_width - 26.0f, 220.0f), std::max(available_height - 26.0f, 120.0f)};
}

float workspace_column_shift(float content_top, float column_top) {
  return std::round((content_top - 13.0f - column_top) * 32.0f) / 32.0f;
}

bool workspace_column_raised(bool titlebar_shown, bool guide_docked) { return !titlebar_shown && !guide_docked; }

float wordmark_width(float available) { return std::min(std::max(available, 1.0f), 206.0f); }

float toolbar_leading_gap(float available) {
  return std::round(std::max(0.0f, (available - kToolbarWidth) * 0.5f) * 32.0f) / 32.0f;
}

std::string workspace_counts_label(std::size_t workspaces, std::size_t agents) {
  return fmt::format("{} workspaces  ·  {} agents", workspaces, agents);
}

std::string core_status_text(bool backend_error) {
  return backend_error ? "Native core unavailable" : "Native core online";
}

bool updater_disabled_by(std::optional<std::string_view> value) {
  return value && util::utf8::trim(*value) == "0";
}

bool updater_disabled() {
  const char* v = std::getenv("WENDRIX_UPDATER");
  return updater_disabled_by(v ? std::optional<std::string_view>(v) : std::nullopt);
}

bool footer_shows(updater::Phase phase) {
  using P = updater::Phase;
  return phase == P::Available || phase == P::Downloading || phase == P::Ready || phase == P::Restarting ||
         phase == P::Failed;
}

// ---- version stamp --------------------------------------------------------

namespace {

constexpr const char* kChannelLabel = "BETA";

std::tm utc(long long epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

}  // namespace

BuildStamp this_build() {
  return BuildStamp{build_info::VERSION, kChannelLabel, build_info::BUILD_EPOCH, build_info::GIT_REV};
}

std::string version_stamp_label_compact(const BuildStamp& b) {
  const std::tm t = utc(b.epoch);
  return fmt::format("v{} {} · built {:02}:{:02} UTC", b.version, b.channel, t.tm_hour, t.tm_min) + " · " +
         b.build_id;
}

std::string utc_offset_label(long seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  const long abs = std::labs(seconds) / 60;
  const long h = abs / 60, m = abs % 60;
  return m ? fmt::format("UTC{}{}:{:02}", sign, h, m) : fmt::format("UTC{}{}", sign, h);
}

std::string version_stamp_hover(const BuildStamp& b, long utc_offset_seconds) {
  const std::tm t = utc(b.epoch);
  const std::string when = fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", t.tm_year + 1900, t.tm_mon + 1,
                                       t.tm_mday, t.tm_hour, t.tm_min);
  const std::string first = fmt::format("v{} {} · built {}", b.version, b.channel, when) + " · " + b.build_id;
  return fmt::format("{} — compiled into the binary at build time. The watcher log is LOCAL time ({}).", first,
                     utc_offset_label(utc_offset_seconds));
}

std::string version_stamp_label_compact() { return version_stamp_label_compact(this_build()); }

std::string version_stamp_hover() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return version_stamp_hover(this_build(), local.tm_gmtoff);
}

// ---- the workspace area ---------------------------------------------------

AreaPlan plan_workspace_area(bool guide_docked, const model::AppState& state,
                             const std::optional<std::string>& selected_workspace,
                             const std::optional<std::string>& backend_error, bool compose_draft) {
  AreaPlan plan;
  if (guide_docked) {
    plan.blocks = {AreaBlock::GuideSurface};
    return plan;
  }
  if (backend_error) plan.connection_issue = fmt::format("Connection issue: {}", *backend_error);
  const model::Workspace* ws = nullptr;
  if (selected_workspace) {
    auto it = std::find_if(state.workspaces.begin(), state.workspaces.end(),
                           [&](const model::Workspace& w) { return w.id == *selected_workspace; });
    if (it != state.workspaces.end()) ws = &*it;
  }
  if (!ws) {
    plan.blocks.push_back(AreaBlock::EmptyTopbar);
    // Without a core there is no workspace: the area still says why.
    if (backend_error) plan.blocks.push_back(AreaBlock::ConnectionIssue);
    plan.blocks.push_back(AreaBlock::FirstWorkspace);
    return plan;
  }
  plan.workspace = ws;
  plan.blocks.push_back(AreaBlock::Titlebar);
  if (backend_error) plan.blocks.push_back(AreaBlock::ConnectionIssue);
  if (compose_draft) {
    plan.blocks.push_back(AreaBlock::ComposeCard);
    return plan;
  }
  plan.blocks.push_back(AreaBlock::GoalStrip);
  const bool any = std::ranges::any_of(state.agents, [&](const model::Agent& a) { return a.workspace_id == ws->id; });
  plan.blocks.push_back(any ? AreaBlock::AgentsView : AreaBlock::NoAgents);
  return plan;
}

std::vector<const model::Agent*> effective_workspace_grid_agents(std::vector<std::string>& order,
                                                                 const model::AppState& state,
                                                                 const std::string& workspace_id) {
  std::vector<const model::Agent*> present;
  for (const auto& a : state.agents) {
    if (a.workspace_id == workspace_id) present.push_back(&a);
  }
  std::vector<std::string> next;
  std::vector<const model::Agent*> out;
  for (const auto& id : order) {
    auto it = std::find_if(present.begin(), present.end(), [&](const model::Agent* a) { return a->id == id; });
    if (it == present.end() || std::find(next.begin(), next.end(), id) != next.end()) continue;
    next.push_back(id);
    out.push_back(*it);
  }
  for (const auto* a : present) {
    if (std::find(next.begin(), next.end(), a->id) != next.end()) continue;
    next.push_back(a->id);
    out.push_back(a);
  }
  order = std::move(next);
  return out;
}

WorkspaceGridSettings load_workspace_grid_settings_pref(const std::filesystem::path& pref_path,
                                                        const std::string& workspace_id) {
  WorkspaceGridSettings g;
  const auto v = storage::load_ui_pref(pref_path, "wendrix.grid-settings." + workspace_id);
  if (!v || !v->is_object()) return g;
  if (auto it = v->find("view"); it != v->end() && it->is_string()) {
    const auto& view = it->get_ref<const std::string&>();
    if (view == "grid" || view == "focus" || view == "graph") g.view = view;
  }
  if (auto it = v->find("max_across"); it != v->end() && it->is_number_unsigned()) {
    g.max_across = std::uint32_t(std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1, 8));
  }
  if (auto it = v->find("min_height"); it != v->end() && it->is_number()) {
    const double h = it->get<double>();
    g.min_height = std::isfinite(h) ? float(std::clamp(h, 320.0, 960.0)) : 800.0f;
  }
  if (auto it = v->find("auto_height"); it != v->end() && it->is_boolean()) g.auto_height = it->get<bool>();
  if (auto it = v->find("auto_width"); it != v->end() && it->is_boolean()) g.auto_width = it->get<bool>();
  return g;
}

void save_workspace_grid_settings_pref(const std::filesystem::path& pref_path, const std::string& workspace_id,
                                       const WorkspaceGridSettings& g) {
  const bool known_view = g.view == "grid" || g.view == "focus" || g.view == "graph";
  const float h = std::isfinite(g.min_height) ? std::clamp(g.min_height, 320.0f, 960.0f) : 800.0f;
  nlohmann::ordered_json v{{"view", known_view ? g.view : std::string("grid")},
                           {"max_across", std::clamp<std::uint32_t>(g.max_across, 1, 8)},
                           {"min_height", h},
                           {"auto_height", g.auto_height},
                           {"auto_width", g.auto_width}};
  storage::save_ui_pref(pref_path, "wendrix.grid-settings." + workspace_id, v);
}

std::string category_key(std::string_view name) {
  std::string key(util::utf8::trim(name));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return key.empty() ? "general" : key;
}

std::optional<std::vector<WorkspaceCategoryGroup>> renamed_category_groups(
    const std::vector<WorkspaceCategoryGroup>& groups, std::string_view target, std::string_view new_name) {
  const std::string key = category_key(target);
  std::vector<WorkspaceCategoryGroup> renamed = groups;
  bool found = false;
  for (auto& g : renamed) {
    if (category_key(g.name) != key) continue;
    g.name = std::string(util::utf8::trim(new_name));
    found = true;
  }
  if (!found) return std::nullopt;
  std::vector<WorkspaceCategoryGroup> merged;
  for (auto& g : renamed) {
    auto it = std::find_if(merged.begin(), merged.end(),
                           [&](const WorkspaceCategoryGroup& m) { return category_key(m.name) == category_key(g.name); });
    if (it == merged.end()) {
      merged.push_back(std::move(g));
    } else {
      it->workspace_ids.insert(it->workspace_ids.end(), g.workspace_ids.begin(), g.workspace_ids.end());
    }
  }
  if (merged == groups) return std::nullopt;
  return merged;
}

namespace {
struct FocusMailbox {
  std::mutex mu;
  std::optional<std::string> agent_id;
};
FocusMailbox& focus_mailbox() {
  static FocusMailbox m;
  return m;
}
}  // namespace

void request_agent_focus_view(const std::string& agent_id) {
  auto& m = focus_mailbox();
  std::lock_guard lock(m.mu);
  m.agent_id = agent_id;
}

std::optional<std::string> take_agent_focus_view_request() {
  auto& m = focus_mailbox();
  std::lock_guard lock(m.mu);
  return std::exchange(m.agent_id, std::nullopt);
}

std::vector<WorkspaceCategoryGroup> workspace_category_groups(const std::vector<model::Workspace>& workspaces) {
  std::vector<WorkspaceCategoryGroup> groups;
  for (const auto& w : workspaces) {
    std::string name(util::utf8::trim(w.category));
    if (name.empty()) name = "General";
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.name == name; });
    if (it == groups.end()) it = groups.insert(groups.end(), WorkspaceCategoryGroup{name, {}});
    it->workspace_ids.push_back(w.id);
  }
  return groups;
}

// ---- the detached guide window and the chrome scenes ----------------------

GuideWindowSize guide_window_size(bool expanded) {
  if (expanded) return {{900, 500}, {720, 400}, {1600, 1000}};
  return {{480, 84}, {480, 84}, {480, 84}};
}

std::optional<ChromeScene> chrome_scene(std::string_view scene) {
  constexpr Size2 large{1600, 1000}, small{1000, 680};
  if (scene == "toolbar-grid") return ChromeScene{large, "grid"};
  if (scene == "toolbar-graph") return ChromeScene{large, "graph"};
  if (scene == "toolbar-focus") return ChromeScene{large, "focus", true};
  if (scene == "toolbar-grid-min") return ChromeScene{small, "grid"};
  if (scene == "workspace-sidebar") return ChromeScene{large, "grid", false, true};
  if (scene == "workspace-sidebar-min") return ChromeScene{small, "grid", false, true};
  return std::nullopt;
}

}  // namespace browser
