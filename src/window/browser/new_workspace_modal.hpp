#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/main_row.hpp"
#include "client/client.hpp"
#include "dialogs/file_dialog.hpp"
#include "dialogs/modal_shell.hpp"
#include "model/workspace.hpp"

struct ImGuiContext;

namespace browser {

// The "Create a workspace" form the main window keeps between frames and
// between openings.
struct NewWorkspaceForm {
  std::string name;
  std::string category = "General";
  std::string folder;
  std::optional<std::string> error;  // shown as the form's notice
  bool open = false;
  // The user typed into the category field (a category they cleared stays
  // cleared when the dialog opens again).
  bool category_edited = false;
  // The list of existing categories is showing.
  bool category_choices_open = false;
  // The form handed over to loading a workspace file.
  bool import_requested = false;

  // Opening: the notice goes; a blank category the user did not clear
  // becomes "General"; the name field takes the keyboard focus.
  void open_dialog();
  // Back to an empty form, keeping only a pending hand-off to loading a file.
  void reset();
  // Asked from a category: the form opens with that category.
  void set_category(std::string category);

  // Not kept across openings: the first frame focuses the name field, and
  // a running folder choice.
  bool focus_name = false;
  std::shared_ptr<file_dialog::FolderPick> folder_pick;
};

// The owner of the new-workspace form: draws its fields and footer and
// creates the workspace.
namespace new_workspace_modal {

// The category choices: the names of the workspaces' category groups in
// their order, with "General" put first when none of them reads as
// "general" (trimmed, any case).
std::vector<std::string> category_choices(const std::vector<WorkspaceCategoryGroup>& groups);

// The dialog's size on a content area: (580, 610) kept between min(M, 300)
// and M, where M = area - clamp(area - 300, 0, (48, 64)), at least 1.
modal_shell::Vec2 dialog_size(modal_shell::Vec2 content_area);

// The dialog's spec on a content area.
modal_shell::ModalViewportSpec spec(modal_shell::Vec2 content_area);

// What the form did this frame.
struct Report {
  bool finished = false;   // the workspace was created
  bool discarded = false;  // the footer's cancel
};

// The workspace from the form (each text trimmed) through the core; the
// core's refusal becomes the form's notice. True when it was created.
bool create(NewWorkspaceForm& form, const std::optional<client::Endpoint>& endpoint);

// The form's contents ("WORKSPACE", "PROJECT", scroll area
// "new-workspace-scroll"); Enter in a field creates when it may.
void form_contents(NewWorkspaceForm& form, const std::vector<std::string>& choices,
                   const std::optional<client::Endpoint>& endpoint, Report& report,
                   const std::function<void()>& wake);
// The footer: cancel and "Create workspace" (enabled with `can_create`), on
// one row when `wide`.
void footer(NewWorkspaceForm& form, bool can_create, bool wide, const std::optional<client::Endpoint>& endpoint,
            Report& report);

// What hosting the dialog this frame came to.
struct HostOutcome {
  bool closed = false;            // the dialog is no longer open
  bool import_requested = false;  // run the workspace file choice now
};

// Opens the dialog when asked and it is not open, then hosts it for one
// frame: the shell's dialog with the body, then the closing rules (Esc or
// the system keep the form; the close control, cancel or a created
// workspace empty it).
HostOutcome host(ImGuiContext* ctx, NewWorkspaceForm& form, bool open_requested,
                 const std::vector<model::Workspace>& workspaces, const std::optional<client::Endpoint>& endpoint,
                 const std::function<void()>& wake = {});

// The closing rules alone, after the shell's outcome and the body's report.
HostOutcome after_frame(NewWorkspaceForm& form, bool closed, bool close_clicked, const Report& report);

}  // namespace new_workspace_modal

}  // namespace browser
