#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sjson/codec.hpp"

namespace model {

// One item of a workspace's curated to-do list, as the lead set it.
struct CuratedTodoItem {
  std::string title;
  bool done = false;

  static const sjson::RecordDef<CuratedTodoItem>& json_record();
  bool operator==(const CuratedTodoItem&) const = default;
};

// The window's view of one workspace of the core's state.
struct Workspace {
  std::string id;
  std::string name;
  std::string category;
  // Present (possibly empty) when the core names a lead; null reads as none.
  std::optional<std::string> lead_id;
  std::string engine;
  std::string path;
  bool ue5 = false;
  std::string uproject;
  std::string ue_engine;
  std::string vcs;
  // Held exactly as received; the Unreal views read their members.
  nlohmann::ordered_json ue_mcp_settings;
  nlohmann::ordered_json ue_link;
  bool lead_roster_creation = false;
  // Present (even empty) when the lead keeps a curated list; absent or null
  // means the to-do views derive rows from the team's tasks.
  std::optional<std::vector<CuratedTodoItem>> curated_todo;

  static const sjson::RecordDef<Workspace>& json_record();
  bool operator==(const Workspace&) const = default;
};

}  // namespace model
