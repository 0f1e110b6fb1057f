#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "client/client.hpp"
#include "model/agent.hpp"

struct ImGuiContext;

// The agent rename dialog: a menu files a request, the main window shows it
// every frame as an in-window modal and sends the new name to the core.
namespace agent_rename {

struct RenameRequest {
  std::string agent_id;
  std::string new_name;
  std::optional<std::string> error;
  bool fresh = true;  // the field takes keyboard focus on the first frame only
  bool operator==(const RenameRequest&) const = default;
};

enum class Verdict { Pending, Cancel, Rename };

// Files a request (replacing a pending one), starting from the current name.
void request(ImGuiContext* ctx, std::string agent_id, std::string current_name);
std::optional<RenameRequest> pending(ImGuiContext* ctx);
void clear(ImGuiContext* ctx);

// Sends the new name: success, or the error's text.
using Updater = std::function<tl::expected<void, std::string>(const std::string& agent_id, const std::string& name)>;

// What becomes of the request after one frame of the dialog: the request to
// keep (with its error), or none when it ends. `closed`: the close button or
// an unshielded Esc; `esc_pressed`: Esc was pressed in the window this frame,
// shielded or not; `update`: none without a core.
std::optional<RenameRequest> settle(RenameRequest req, const std::string& current_name, Verdict verdict, bool closed,
                                    bool esc_pressed, const std::optional<Updater>& update);

// The dialog, once per frame: nothing without a request; the request goes
// when its agent is no longer in `agents`.
void show(ImGuiContext* ctx, const std::vector<model::Agent>& agents, const std::optional<client::Endpoint>& core);

}  // namespace agent_rename
