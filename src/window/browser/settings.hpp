#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "theme/active.hpp"
#include "theme/definition.hpp"

// Settings records the main window keeps, each read once when it starts.
namespace browser {

// The theme library: the built-in themes plus the user's own, the selected
// id and performance mode ("wendrix.themes").
struct ThemeSettings {
  std::string selected_id = "graphite-glass";
  std::vector<theme::ThemeDefinition> custom_themes;
  // Stored custom themes that no longer read, kept to be written back as
  // they were.
  std::vector<std::string> unreadable_custom_themes;
  std::optional<theme::PerformanceAppearance> performance_mode;
  std::vector<theme::ThemeDefinition> library;  // built-in, then custom

  // Reads "wendrix.themes"; anything that does not decode gives the defaults
  // ("graphite-glass", no custom themes, performance mode off). The old id
  // "ember-signal" reads as "wildfire".
  static ThemeSettings load(const std::filesystem::path& pref_path);
  // The stored object's reading step.
  static ThemeSettings from_stored(const std::optional<nlohmann::ordered_json>& stored);

  // The theme with this id among the custom, then the built-in themes.
  static std::optional<theme::ThemeDefinition> resolve_from(const std::vector<theme::ThemeDefinition>& custom,
                                                            std::string_view id);
  // The selected theme, else "graphite-glass", else the default record.
  theme::ThemeDefinition current() const;
};

// A navigator category: its name and its workspaces in order.
struct WorkspaceCategoryGroup {
  std::string name;
  std::vector<std::string> workspace_ids;
  bool operator==(const WorkspaceCategoryGroup&) const = default;
};

// What the navigator's inline rename edits: a workspace (by id) or a
// category (by its name as shown).
struct RenameTarget {
  enum class Kind : std::uint8_t { Workspace, Category };
  Kind kind = Kind::Workspace;
  std::string id;
  bool operator==(const RenameTarget&) const = default;
};

// A workspace name sent to the core, shown until the state carries it.
struct OptimisticWorkspaceName {
  std::string name;
  std::chrono::steady_clock::time_point sent_at;
};

// The workspace navigator's view ("wendrix.workspace-navigator-view").
struct WorkspaceOrganizerState {
  enum class Sort : std::uint8_t { Name = 0, Activity = 1, AgentCount = 2 };
  Sort sort = Sort::Name;
  std::vector<std::string> expanded;  // category names, at most 4096
  std::optional<nlohmann::ordered_json> activity_fx;
  std::optional<nlohmann::ordered_json> size;

  static WorkspaceOrganizerState load(const std::optional<nlohmann::ordered_json>& stored);

  // The inline rename form while open.
  struct RenameForm {
    RenameTarget target;
    std::string original;
    std::string text;
    std::optional<std::string> error;
    bool focus = true;  // the field takes focus once
  };
  std::optional<RenameForm> rename;
  std::optional<std::string> error;  // the navigator's own error line
  // Bridges until the polled state carries what was sent.
  std::optional<std::pair<std::vector<WorkspaceCategoryGroup>, std::chrono::steady_clock::time_point>>
      optimistic_groups;
  std::map<std::string, OptimisticWorkspaceName> optimistic_names;
};

// One workspace's card-grid settings.
struct WorkspaceGridSettings {
  std::string view = "grid";  // "grid", "focus" or "graph"
  std::uint32_t max_across = 4;
  float min_height = 800;
  bool auto_height = true;
  bool auto_width = true;
  bool operator==(const WorkspaceGridSettings&) const = default;
};

// Engine id -> (usage shown, warning threshold as a fraction of 1) for the
// usage keys, from "wendrix.usage-cli-enabled." and
// "wendrix.usage-cli-threshold-pct." + id.
using UsageCliSettings = std::map<std::string, std::pair<bool, double>>;
inline constexpr std::string_view kUsageCliKeys[] = {"claude-code", "codex", "kimi-code", "grok", "muse"};
UsageCliSettings usage_cli_defaults(const std::filesystem::path& pref_path);

// The process-wide automatic name suggestion state.
struct NameSuggestions {
  std::mutex mu;
  bool enabled = false;
  std::map<std::string, std::string> suggestions;  // agent id -> name
  std::set<std::string> pending;                   // agent ids asked about
};
NameSuggestions& name_suggestions();

}  // namespace browser
