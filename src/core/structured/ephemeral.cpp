#include "structured/ephemeral.hpp"

#include "structured/acp.hpp"

namespace structured::acp {

std::optional<std::string> ephemeral_hardening_support(std::string_view engine) {
  if (engine == "codex" || engine == "opencode" || engine == "claude-code") return std::nullopt;
  if (engine == "grok")
    return std::string(
        "Grok CLI cannot safely isolate its OAuth credentials from user hooks and plugins: GROK_HOME owns both, and "
        "no verified no-extensions switch is available");
  if (engine == "kimi-code")
    return std::string(
        "Kimi ACP cannot safely isolate its OAuth credentials from user hooks and plugins: KIMI_CODE_HOME owns both, "
        "and the installed CLI has no verified disable-hooks switch");
  return std::string("this engine has no verified tool-free ACP launch profile");
}

namespace isolated_ephemeral_cwd {

std::string component(std::string_view text, std::size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() >= max) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) out.push_back(c);
  }
  return out;
}

}  // namespace isolated_ephemeral_cwd

void remove_wendrix_env(std::map<std::string, std::string>& env) {
  std::erase_if(env, [](const auto& entry) { return is_wendrix_env(entry.first); });
}

}  // namespace structured::acp
