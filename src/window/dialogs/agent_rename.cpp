#include "dialogs/agent_rename.hpp"

#include <imgui.h>

#include <algorithm>

#include "client/writes.hpp"
#include "dialogs/modal_shell.hpp"
#include "theme/active.hpp"
#include "theme/widgets.hpp"
#include "toolkit.hpp"
#include "util/utf8.hpp"

namespace agent_rename {

namespace {

toolkit::Id request_id() {
  static const toolkit::Id id = toolkit::make_id("wendrix-agent-rename-request");
  return id;
}

void store(ImGuiContext* ctx, std::optional<RenameRequest> r) { toolkit::temp_insert(ctx, request_id(), std::move(r)); }

ImVec4 colour(theme::Color32 c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); }

}  // namespace

void request(ImGuiContext* ctx, std::string agent_id, std::string current_name) {
  store(ctx, RenameRequest{std::move(agent_id), std::move(current_name), std::nullopt, true});
}

std::optional<RenameRequest> pending(ImGuiContext* ctx) {
  if (auto* r = toolkit::temp_get<std::optional<RenameRequest>>(ctx, request_id())) return *r;
  return std::nullopt;
}

void clear(ImGuiContext* ctx) { store(ctx, std::nullopt); }

std::optional<RenameRequest> settle(RenameRequest req, const std::string& current_name, Verdict verdict, bool closed,
                                    bool esc_pressed, const std::optional<Updater>& update) {
  if (closed || esc_pressed) return std::nullopt;
  req.fresh = false;
  switch (verdict) {
    case Verdict::Pending: return req;
    case Verdict::Cancel: return std::nullopt;
    case Verdict::Rename: break;
  }
  const std::string name(util::utf8::trim(req.new_name));
  if (name.empty()) {
    req.error = "A name is required.";
    return req;
  }
  if (name == current_name) return std::nullopt;
  if (!update) {
    req.error = "The native backend is disconnected";
    return req;
  }
  if (auto done = (*update)(req.agent_id, name); !done) {
    req.error = done.error();
    return req;
  }
  return std::nullopt;
}

void show(ImGuiContext* ctx, const std::vector<model::Agent>& agents, const std::optional<client::Endpoint>& core) {
  auto req = pending(ctx);
  if (!req) return;
  auto agent = std::find_if(agents.begin(), agents.end(), [&](const model::Agent& a) { return a.id == req->agent_id; });
  if (agent == agents.end()) {
    clear(ctx);
    return;
  }
  const bool fresh = req->fresh;
  // Esc in the window cancels even when the modal left it to the field.
  const int esc = ImGui::GetKeyIndex(ImGuiKey_Escape);
  const bool esc_pressed = esc >= 0 && ImGui::IsKeyPressed(esc, false);

  modal_shell::ModalWindowSpec spec;
  spec.key = "rename-agent";
  spec.chrome.title = "Rename agent";
  spec.chrome.subtitle = agent->name;
  spec.chrome.close_tooltip = "Cancel — keep the current name";
  spec.max_width = 380;
  spec.size = modal_shell::Vec2{380, 170};
  spec.resizable = false;
  const auto pal = theme::palette();
  auto outcome = modal_shell::modal_window<Verdict>(ctx, spec, [&] {
    ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.text_muted));
    ImGui::TextWrapped(
        "Teammates address this agent by name, so it must be unique in the workspace. A running agent is told its "
        "new name.");
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 6));
    if (fresh) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    Verdict v = Verdict::Pending;
    if (toolkit::text_field("##wendrix-agent-rename-field", "Agent name", req->new_name,
                            ImGuiInputTextFlags_EnterReturnsTrue)) {
      v = Verdict::Rename;
    }
    if (req->error) {
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.error));
      ImGui::TextWrapped("%s", req->error->c_str());
      ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0, 10));
    if (theme::primary_button_owned("Rename", 84, 30)) v = Verdict::Rename;
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(84, 30))) v = Verdict::Cancel;
    return v;
  });
  std::optional<Updater> update;
  if (core) {
    update = [ep = *core](const std::string& id, const std::string& name) -> tl::expected<void, std::string> {
      return client::update_agent(ep, id, nlohmann::ordered_json{{"name", name}});
    };
  }
  store(ctx, settle(std::move(*req), agent->name, outcome.value.value_or(Verdict::Pending), outcome.close,
                    esc_pressed, update));
}

}  // namespace agent_rename
