#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "model/workspace.hpp"
#include "dialogs/modal_shell.hpp"
#include "theme/active.hpp"

// The bodies of the short confirmations asked inside the main window. Each
// owner opens its modal through modal_shell::modal_window with the modal spec
// given here and supplies its own button row.
namespace confirm_modals {

// A wrapped label in one colour of the palette.
void text_in(theme::Color32 c, const std::string& text);

// "1 agent", or "{} agents" for any other number (zero included).
std::string agent_count_text(std::size_t n);

struct DeleteWorkspaceTexts {
  std::string question;  // Delete "{name}"?
  std::string removes;
  std::string files;
};
// The workspace's trimmed name ("Untitled workspace" when blank) and path
// ("on disk" when blank).
DeleteWorkspaceTexts delete_workspace_texts(const model::Workspace& w, std::size_t agents);
std::string delete_agent_text(const std::string& name);
std::string clear_team_text(const std::string& count_text);
// The storage modal's width on a main window of this content width.
float storage_modal_width(float content_width);

modal_shell::ModalWindowSpec delete_workspace_spec();
modal_shell::ModalWindowSpec delete_agent_spec();
modal_shell::ModalWindowSpec clear_team_spec();
modal_shell::ModalWindowSpec storage_spec(float width);
modal_shell::ModalWindowSpec close_notice_spec();

// Draws the delete-workspace body: the question, what goes, what stays,
// "This action cannot be undone.", the owner's error in an inset block, a
// separator and the owner's row.
void delete_workspace_body(const DeleteWorkspaceTexts& texts, const std::optional<std::string>& error,
                           const std::function<void()>& row);

// Draws the delete-agent question and its row: "Delete agent" gives true,
// "Cancel" false; nothing until one is clicked.
std::optional<bool> delete_agent_body(const std::string& name);
// Draws the clear-conversations question ("1 agent" or "{} agents") and its
// row: "Clear agents" gives true, "Cancel" false.
std::optional<bool> clear_team_body(const std::string& count_text);
// Draws the storage question at least `width` wide: the explanation, the
// owner's folder choice in an inset well, then the owner's row.
void storage_body(float width, const std::function<void()>& content, const std::function<void()>& row);

// Draws the close notice's body: what closing the window means, then "Hide
// to tray" (sets the choice to true) and "Quit Wendrix" (false).
void close_notice_body(std::optional<bool>& choice);

// The close notice for one frame, as the main window shows it while it asks:
// the choice when one was made; `closed` when "Ask again next time" or an
// unshielded Esc dismissed it without one.
struct CloseNoticeAnswer {
  std::optional<bool> choice;
  bool closed = false;
};
CloseNoticeAnswer close_notice(ImGuiContext* ctx);

}  // namespace confirm_modals
