#include "backend/engines/antigravity.hpp"

#include "model/agent.hpp"
#include "util/utf8.hpp"

namespace backend::engines::antigravity {

engine_driver::LaunchSpec build_with_prefix(std::vector<std::string> prefix, const model::Agent& agent,
                                            const model::Workspace&, const std::filesystem::path&,
                                            const std::string&, const std::string&) {
  engine_driver::LaunchSpec l;
  l.argv = std::move(prefix);
  const std::string model(util::utf8::trim(util::utf8::lossy(agent.model)));
  if (!model.empty()) l.argv.insert(l.argv.end(), {"--model", model});
  const std::string_view mode = util::utf8::trim(agent.permission_mode);
  if (mode == "plan" || mode == "accept-edits") {
    l.argv.insert(l.argv.end(), {"--mode", std::string(mode)});
  } else if (mode == "yolo") {
    l.argv.push_back("--dangerously-skip-permissions");
  }
  return l;
}

}  // namespace backend::engines::antigravity
