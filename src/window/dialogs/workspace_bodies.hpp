#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "dialogs/dialog_bodies.hpp"
#include "theme/active.hpp"

// The bodies of the three workspace dialogs ("Create a workspace", "Load
// workspace", "Set up engines"): the note, the notice card, the form area,
// the separator and the flags that enable each footer's main button. The
// owners draw the forms, rows and footers and do the work.
namespace workspace_bodies {

inline constexpr const char* kNewWorkspaceNote =
    "Connect a project folder now. Add agents, engines, and tooling when you need them.";
inline constexpr const char* kImportNote =
    "Agents and the graph are recreated here. Conversations stay on the machine that saved the file.";
inline constexpr const char* kPickFileLine = "Pick an .wxworkspace file to load.";
inline constexpr const char* kRepairNote =
    "Install or sign in to keep the saved setup. If you do not have that CLI or subscription, replace the agent "
    "with one you already use.";

// The name, the category and the project folder all hold more than white
// space.
bool can_create(const std::string& name, const std::string& category, const std::string& folder);
// The footer's buttons fit one row: at least 400 points below the separator.
bool wide(float available_width);
// The name and the project folder both hold more than white space.
bool can_import(const std::string& name, const std::string& folder);

// An engine's readiness class: 0 ready; 1, 2 (something to install or to
// sign in to) and 3 (unknown to the catalogue) are all not ready.
using Readiness = std::function<std::uint8_t(const std::string& engine)>;
// The distinct engine ids the repair rows' choices need, in first-seen order.
std::vector<std::string> needed_engine_ids(const std::vector<std::string>& row_engines);
// How many of the needed ids are not ready (each id once).
std::size_t not_ready_count(const std::vector<std::string>& needed, const Readiness& readiness);
// Every row's chosen engine is ready (walked in order, stopping at the
// first that is not); no rows are all ready.
bool all_ready(const std::vector<std::string>& row_engines, const Readiness& readiness);

// ---- the bodies -------------------------------------------------------------------

// What the new-workspace body takes from its owner for one frame.
struct NewWorkspaceBody {
  std::string name;
  std::string category;
  std::string folder;
  std::optional<std::string> notice;
  std::function<void(const std::string& notice)> show_notice;
  std::function<void()> form;                                // sections, fields, own scroll area
  std::function<void(bool can_create, bool wide)> footer;
};
void new_workspace_body(const NewWorkspaceBody& body);

// What the import body takes: the loaded file (none until one is picked),
// the form's name and folder and the owner's pieces.
template <class Pack>
struct ImportWorkspaceBody {
  const std::optional<Pack>* loaded = nullptr;
  std::string name;
  std::string folder;
  std::optional<std::string> notice;
  std::function<void(const std::string& notice)> show_notice;
  std::function<void()> form;
  std::function<void(bool can_import, Pack loaded)> footer;
};

// What the engine set-up body takes: each repair row's chosen engine in
// row order, how ready an engine is, and the owner's pieces.
struct EngineRepairBody {
  std::vector<std::string> row_engines;
  Readiness readiness;
  std::function<void(std::size_t not_ready, const std::vector<std::string>& needed)> rows;
  std::function<void(bool all_ready)> footer;
};
void engine_repair_body(const EngineRepairBody& body);

namespace detail {
// The note, then the notice card when there is a notice.
void opening(const char* note, const std::optional<std::string>& notice,
             const std::function<void(const std::string&)>& show_notice);
// The separator and its gap below the form area.
void separator();
}  // namespace detail

template <class Pack>
void import_workspace_body(const ImportWorkspaceBody<Pack>& body) {
  detail::opening(kImportNote, body.notice, body.show_notice);
  if (!body.loaded || !*body.loaded) {
    // No file yet: nothing to fill in and nothing to confirm.
    dialog_bodies::note_line(kPickFileLine, theme::palette().text_dim, 0);
    return;
  }
  Pack copy = **body.loaded;
  dialog_bodies::form_area("import-workspace-form", body.form);
  detail::separator();
  const bool ok = can_import(body.name, body.folder);
  dialog_bodies::footer_scope([&] {
    if (body.footer) body.footer(ok, std::move(copy));
  });
}

}  // namespace workspace_bodies
