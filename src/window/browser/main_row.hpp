#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <filesystem>

#include "browser/settings.hpp"
#include "guide/guide_ui.hpp"
#include "model/app_state.hpp"
#include "desktop/updater.hpp"

// The main window's central row: the workspace sidebar beside the workspace
// area, the updater footer, the edge tabs and the detached Agent Guide
// window. The pure rules live here beside the drawing so tests reach them.
namespace browser {

// What the row asked for this frame. Cleared when the next frame's row
// starts; the window carries the requests out right after the row.
struct MainRowOutputs {
  // Guide and view requests.
  enum class Surface : std::uint8_t { Workspace, Guide };
  std::optional<Surface> surface;
  std::optional<bool> guide_detached;
  std::optional<bool> guide_expanded;
  bool guide_settings_changed = false;
  bool mute_toggle = false;
  bool bring_forward = false;
  bool stop_speech = false;
  bool open_settings = false;
  bool open_guide_settings = false;
  bool titlebar_edge_tab = false;  // the row wants the title bar's edge tab
  // The updater footer's command.
  std::optional<updater::UpdateCommand> footer_command;

  // Navigator, card and area requests, carried out in this order.
  struct FocusAgent {
    std::string workspace_id;
    std::string agent_id;
  };
  std::optional<FocusAgent> focus_agent;
  std::optional<std::string> select_workspace;
  // The navigator's inline rename: the form opens, is submitted or cancelled.
  struct RenameOutcome {
    enum class Kind : std::uint8_t { Begin, Submit, Cancel };
    Kind kind = Kind::Cancel;
    RenameTarget target;
    std::string text;  // Begin: the current name; Submit: the entered name
  };
  std::optional<RenameOutcome> rename;
  std::optional<std::vector<WorkspaceCategoryGroup>> organize;  // drag and drop
  std::optional<std::string> add_agent;         // workspace id
  std::optional<std::string> delete_workspace;  // workspace id
  std::optional<std::string> link_project;      // workspace id to preselect
  std::optional<std::string> restart_to_apply;  // agent id
  // "New workspace" in the sidebar: the new-workspace dialog is to open this
  // frame (with the category when a navigator category asked).
  bool new_workspace = false;
  std::optional<std::string> new_workspace_category;
  // "Load workspace" in the empty area: the workspace import is to open.
  bool import_workspace = false;

  // The sidebar toolbar's one-frame requests.
  bool engine_manager = false;
  bool settings = false;
  bool usage = false;
  bool plugins = false;
  bool prompt_master = false;
  bool schedules = false;
  bool shared_browser = false;
};

// View state the row keeps between frames.
struct MainRowState {
  bool shared_browser_shown = false;
  std::set<std::string> expanded_workspaces;                   // navigator entries listing their agents
  std::map<std::string, std::vector<std::string>> grid_order;  // workspace id -> agent ids, grid order
  bool guide_transcript_open = false;
  // This frame's updater footer: whether the window has an updater panel and
  // the view its pill shows.
  bool updater_panel = false;
  std::optional<updater::View> footer;
  std::optional<bool> guide_window_mode;  // expanded, as last shown
};

// ---- geometry -----------------------------------------------------------

struct RowGeometry {
  float sidebar = 0;    // 0 while the sidebar is closed
  float workspace = 0;  // never below 260
  float spacing = 8;
};
RowGeometry row_geometry(float width, bool sidebar_open);

// The workspace column's frame: 12 inside a 1-point stroke on every side.
struct Size2 {
  float w = 0, h = 0;
};
Size2 workspace_frame_inner(float workspace_width, float available_height);

// How far the workspace column moves down (negative: up) when it is to start
// 13 points above the content top, rounded to 1/32 point.
float workspace_column_shift(float content_top, float column_top);
// Whether that shift applies: neither the title bar nor the docked guide.
bool workspace_column_raised(bool titlebar_shown, bool guide_docked);

// Sidebar pieces.
float wordmark_width(float available);          // capped at 206, at least 1
float toolbar_leading_gap(float available);     // centres the 220-point row
inline constexpr float kToolbarWidth = 7 * 28 + 6 * 4;
std::string workspace_counts_label(std::size_t workspaces, std::size_t agents);
std::string core_status_text(bool backend_error);

// ---- the updater footer -------------------------------------------------

// "WENDRIX_UPDATER" with the trimmed value exactly "0" keeps the updater off.
bool updater_disabled_by(std::optional<std::string_view> value);
bool updater_disabled();  // reads the environment
// The footer shows a view only from the update-available phase on.
bool footer_shows(updater::Phase phase);

// ---- the version stamp --------------------------------------------------

struct BuildStamp {
  std::string version;  // without the leading "v"
  std::string channel;
  long long epoch = 0;  // seconds, UTC
  std::string build_id;
};
// This build's own values.
BuildStamp this_build();
std::string version_stamp_label_compact(const BuildStamp& b);
// `utc_offset_seconds` is the local zone's offset named in the hover text.
std::string version_stamp_hover(const BuildStamp& b, long utc_offset_seconds);
std::string version_stamp_label_compact();
std::string version_stamp_hover();
// "UTC+10", "UTC-3:30", "UTC+0".
std::string utc_offset_label(long seconds);

// ---- the workspace area ---------------------------------------------------

// The blocks of the workspace area, top to bottom, for one frame.
enum class AreaBlock : std::uint8_t {
  GuideSurface,     // the docked guide takes the whole area
  EmptyTopbar,      // no workspace: the empty top bar
  FirstWorkspace,   // "Create your first workspace" with "Load workspace"
  Titlebar,         // the workspace title bar
  ConnectionIssue,  // "Connection issue: {}"
  ComposeCard,      // an Unreal compose draft for this workspace
  GoalStrip,
  AgentsView,  // the agents of the workspace
  NoAgents,    // "No agents yet" with "Add agent"
};
struct AreaPlan {
  std::vector<AreaBlock> blocks;
  const model::Workspace* workspace = nullptr;  // the selected one, when shown
  std::string connection_issue;                 // the text of that block
};
AreaPlan plan_workspace_area(bool guide_docked, const model::AppState& state,
                             const std::optional<std::string>& selected_workspace,
                             const std::optional<std::string>& backend_error, bool compose_draft);

// The workspace's agents in stored grid order: new ones appended, gone ones
// dropped; `order` is updated to match.
std::vector<const model::Agent*> effective_workspace_grid_agents(std::vector<std::string>& order,
                                                                 const model::AppState& state,
                                                                 const std::string& workspace_id);

// A workspace's card-grid settings from "wendrix.grid-settings." + its id;
// defaults for what is missing or of the wrong type.
WorkspaceGridSettings load_workspace_grid_settings_pref(const std::filesystem::path& pref_path,
                                                        const std::string& workspace_id);
// Writes the settings under that key, clamped as they are read back.
void save_workspace_grid_settings_pref(const std::filesystem::path& pref_path, const std::string& workspace_id,
                                       const WorkspaceGridSettings& settings);

// The key a category is kept under: its name trimmed and lower-cased, a
// blank name "general".
std::string category_key(std::string_view name);
// The grouping after a category rename: the renamed group takes the name,
// then groups sharing a key merge into the first seen. None when no group
// has the target's key or nothing would change.
std::optional<std::vector<WorkspaceCategoryGroup>> renamed_category_groups(
    const std::vector<WorkspaceCategoryGroup>& groups, std::string_view target, std::string_view new_name);
inline constexpr const char* kCategoryGone = "category no longer exists; refresh and try again";
inline constexpr const char* kBackendNotConnected = "backend not connected";

// The process-wide request to show an agent in Focus view; written from any
// thread, taken once per frame by the window.
void request_agent_focus_view(const std::string& agent_id);
std::optional<std::string> take_agent_focus_view_request();

// Workspace categories in first-seen order, names trimmed, blank as "General".
std::vector<WorkspaceCategoryGroup> workspace_category_groups(const std::vector<model::Workspace>& workspaces);

// ---- the detached Agent Guide window ----------------------------------------

// The window's toolkit name: the title "Agent Guide", the id from
// "wendrix-guide-companion".
inline constexpr const char* kGuideWindowName = "Agent Guide###wendrix-guide-companion";
struct GuideWindowSize {
  Size2 inner, min, max;
};
GuideWindowSize guide_window_size(bool expanded);
// The detached window's body: the controls and, expanded, the surface.
struct DetachedGuideBody {
  guide_ui::GuideDetachedControlsOutput controls;
  std::optional<guide_ui::GuideSurfaceOutput> surface;
};
DetachedGuideBody detached_guide_body(guide_ui::GuideUiState& guide, bool expanded, bool transcript_open);
inline constexpr const char* kVoiceCancelledNotice = "Voice input cancelled when the Agent Guide was closed.";

// ---- screenshot scenes of the window chrome -------------------------------

struct ChromeScene {
  Size2 size;
  const char* view = "grid";  // the first workspace's card-grid view
  bool focus_first_agent = false;
  bool expand_tree = false;  // every workspace open in the navigator
};
std::optional<ChromeScene> chrome_scene(std::string_view scene);
class Browser;
// Stages a chrome scene on the window for this frame: sidebar open, the
// workspace surface, the first workspace selected with the scene's view.
void stage_chrome_scene(Browser& b, const ChromeScene& scene, const model::AppState& state);

}  // namespace browser
