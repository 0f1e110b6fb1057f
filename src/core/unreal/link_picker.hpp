#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/workspace.hpp"

// The link-a-project dialog's state: which workspaces it offers and which
// one it starts on.
namespace unreal::link_picker {

class LinkPicker {
 public:
  // Opens the dialog over these workspaces; the preselected one is chosen
  // when it is among them, else the first.
  void open_for(const std::vector<model::Workspace>& workspaces, const std::string& preselected);
  void close() { open_ = false; }

  bool is_open() const { return open_; }
  const std::vector<std::string>& workspace_ids() const { return workspace_ids_; }
  const std::optional<std::string>& selected() const { return selected_; }

 private:
  bool open_ = false;
  std::vector<std::string> workspace_ids_;
  std::optional<std::string> selected_;
};

}  // namespace unreal::link_picker
