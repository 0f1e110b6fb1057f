#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace browser {

// The cards' sub-agent views, per main agent: which sub-agent a card shows
// and up to when its finished sub-agents are hidden.
struct SubagentUiState {
  std::map<std::string, std::string> selected;                        // main agent id -> sub-agent id
  std::map<std::string, std::optional<std::int64_t>> cleanup_marks;  // main agent id -> mark (ms)

  // Drops the entries of the agents `keep` refuses.
  void retain_agents(const std::function<bool(const std::string&)>& keep) {
    std::erase_if(selected, [&](const auto& kv) { return !keep(kv.first); });
    std::erase_if(cleanup_marks, [&](const auto& kv) { return !keep(kv.first); });
  }
};

}  // namespace browser
