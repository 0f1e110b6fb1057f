#include "dialogs/workspace_bodies.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace workspace_bodies {

namespace {
bool filled(const std::string& s) { return !util::utf8::trim(s).empty(); }
}  // namespace

bool can_create(const std::string& name, const std::string& category, const std::string& folder) {
  return filled(name) && filled(category) && filled(folder);
}

bool wide(float available_width) { return available_width >= 400.0f; }

bool can_import(const std::string& name, const std::string& folder) { return filled(name) && filled(folder); }

std::vector<std::string> needed_engine_ids(const std::vector<std::string>& row_engines) {
  std::vector<std::string> out;
  for (const auto& e : row_engines) {
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  }
  return out;
}

std::size_t not_ready_count(const std::vector<std::string>& needed, const Readiness& readiness) {
  const auto distinct = needed_engine_ids(needed);
  return static_cast<std::size_t>(std::count_if(distinct.begin(), distinct.end(), [&](const std::string& e) {
    return !readiness || readiness(e) != 0;
  }));
}

bool all_ready(const std::vector<std::string>& row_engines, const Readiness& readiness) {
  for (const auto& e : row_engines) {
    if (!readiness || readiness(e) != 0) return false;
  }
  return true;
}

namespace detail {

void opening(const char* note, const std::optional<std::string>& notice,
             const std::function<void(const std::string&)>& show_notice) {
  dialog_bodies::note_line(note, theme::palette().text_dim, 10);
  if (notice) {
    dialog_bodies::notice_card([&] {
      if (show_notice) show_notice(*notice);
    });
    dialog_bodies::gap(8);
  }
}

void separator() {
  ImGui::Separator();
  dialog_bodies::gap(4);
}

}  // namespace detail

void new_workspace_body(const NewWorkspaceBody& body) {
  detail::opening(kNewWorkspaceNote, body.notice, body.show_notice);
  dialog_bodies::form_area("new-workspace-form", body.form);
  detail::separator();
  const bool create = can_create(body.name, body.category, body.folder);
  const bool one_row = wide(ImGui::GetContentRegionAvail().x);
  dialog_bodies::footer_scope([&] {
    if (body.footer) body.footer(create, one_row);
  });
}

void engine_repair_body(const EngineRepairBody& body) {
  dialog_bodies::note_line(kRepairNote, theme::palette().text_dim, 10);
  const auto needed = needed_engine_ids(body.row_engines);
  const std::size_t not_ready = not_ready_count(needed, body.readiness);
  dialog_bodies::form_area("import-repair-form", [&] {
    if (body.rows) body.rows(not_ready, needed);
  });
  detail::separator();
  const bool ready = all_ready(body.row_engines, body.readiness);
  dialog_bodies::footer_scope([&] {
    if (body.footer) body.footer(ready);
  });
}

}  // namespace workspace_bodies
