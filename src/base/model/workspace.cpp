#include "model/workspace.hpp"

namespace model {

const sjson::RecordDef<CuratedTodoItem>& CuratedTodoItem::json_record() {
  static const sjson::RecordDef<CuratedTodoItem> def{"CuratedTodoItem", {
      sjson::field("title", &CuratedTodoItem::title),
      sjson::field("done", &CuratedTodoItem::done),
  }};
  return def;
}

const sjson::RecordDef<Workspace>& Workspace::json_record() {
  static const sjson::RecordDef<Workspace> def{"Workspace", {
      sjson::required("id", &Workspace::id),
      sjson::required("name", &Workspace::name),
      sjson::field("category", &Workspace::category),
      sjson::field("lead_id", &Workspace::lead_id),
      sjson::field("engine", &Workspace::engine),
      sjson::field("path", &Workspace::path),
      sjson::field("ue5", &Workspace::ue5),
      sjson::field("uproject", &Workspace::uproject),
      sjson::field("ue_engine", &Workspace::ue_engine),
      sjson::field("vcs", &Workspace::vcs),
      sjson::field("ue_mcp_settings", &Workspace::ue_mcp_settings),
      sjson::field("ue_link", &Workspace::ue_link),
      sjson::field("lead_roster_creation", &Workspace::lead_roster_creation),
      sjson::field("curated_todo", &Workspace::curated_todo),
  }};
  return def;
}

}  // namespace model
