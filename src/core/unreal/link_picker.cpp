#include "unreal/link_picker.hpp"

#include <algorithm>

namespace unreal::link_picker {

void LinkPicker::open_for(const std::vector<model::Workspace>& workspaces, const std::string& preselected) {
  open_ = true;
  workspace_ids_.clear();
  for (const auto& w : workspaces) workspace_ids_.push_back(w.id);
  selected_.reset();
  if (std::find(workspace_ids_.begin(), workspace_ids_.end(), preselected) != workspace_ids_.end()) {
    selected_ = preselected;
  } else if (!workspace_ids_.empty()) {
    selected_ = workspace_ids_.front();
  }
}

}  // namespace unreal::link_picker
