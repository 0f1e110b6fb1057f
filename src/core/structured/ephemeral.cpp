#include "structured/ephemeral.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "structured/acp.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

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

namespace structured::acp {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Creates the folder owner-only, or accepts an existing one only when it is
// a real folder of ours (never through a link) with no access for others.
tl::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return tl::unexpected(fmt::format("create private folder {}: {}", dir.string(), util::fs::errno_text(errno)));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return tl::unexpected(fmt::format("inspect private folder {}: {}", dir.string(), util::fs::errno_text(errno)));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(fmt::format("private folder {} is not a folder", dir.string()));
  if (st.st_uid != ::getuid())
    return tl::unexpected(fmt::format("private folder {} belongs to another user", dir.string()));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return tl::unexpected(fmt::format("restrict private folder {}: {}", dir.string(), util::fs::errno_text(errno)));
  return {};
}

}  // namespace

namespace isolated_ephemeral_cwd {

tl::expected<fs::path, std::string> private_root() {
  fs::path root;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && r[0] == '/') {
    root = fs::path(r) / "Wendrix";
  } else {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    root = tmp / fmt::format("Wendrix-{}", ::getuid());
  }
  if (auto made = ensure_private_dir(root); !made) return tl::unexpected(made.error());
  return root;
}

tl::expected<fs::path, std::string> path(std::string_view engine, std::string_view session_generation) {
  auto root = private_root();
  if (!root) return root;
  const fs::path parent = *root / "ephemeral-acp";
  if (auto made = ensure_private_dir(parent); !made) return tl::unexpected(made.error());
  std::string generation = component(session_generation, 80);
  if (generation.empty()) generation = component(fmt::format("process-{}", ::getpid()), 80);
  return parent / fmt::format("{}-{}", component(engine, 80), generation);
}

}  // namespace isolated_ephemeral_cwd

tl::expected<void, std::string> harden_ephemeral_launch(model::LaunchSpec& spec) {
  if (auto reason = ephemeral_hardening_support(spec.engine))
    return tl::unexpected(fmt::format("{} is unavailable for the Agent Guide: {}", spec.engine, *reason));
  auto folder = isolated_ephemeral_cwd::path(spec.engine, spec.session_generation);
  if (!folder) return tl::unexpected(fmt::format("{} is unavailable for the Agent Guide: {}", spec.engine, folder.error()));
  spec.files.clear();
  remove_wendrix_env(spec.env);
  spec.token.clear();
  spec.cwd = util::utf8::lossy(folder->native());
  if (spec.engine == "opencode") harden_opencode_environment(spec, *folder);
  return {};
}

void harden_opencode_environment(model::LaunchSpec& spec, const fs::path& folder) {
  Json config = Json::object();
  if (auto it = spec.env.find("OPENCODE_CONFIG_CONTENT"); it != spec.env.end()) {
    Json base = Json::parse(it->second, nullptr, false);
    if (!base.is_discarded() && base.is_object()) config = std::move(base);
  }
  const Json deny{{"*", "deny"}};
  const Json no_tools{{"*", false}};
  const Json disabled{{"permission", deny}, {"tools", no_tools}};
  config["permission"] = deny;
  config["tools"] = no_tools;
  config["plugin"] = Json::array();
  config["instructions"] = Json::array();
  config["mcp"] = Json::object();
  config["share"] = "disabled";
  config["autoupdate"] = false;
  config["lsp"] = false;
  config["default_agent"] = "wendrix-guide";
  config["agent"] = Json{{"wendrix-guide",
                          Json{{"description", "Wendrix's app-owned Guide conversation"},
                               {"mode", "primary"},
                               {"prompt", spec.preamble},
                               {"permission", deny},
                               {"tools", no_tools}}},
                         {"build", disabled},
                         {"plan", disabled}};
  spec.env["OPENCODE_CONFIG_CONTENT"] = config.dump(-1, ' ', false, Json::error_handler_t::replace);
  spec.env["OPENCODE_PERMISSION"] = R"({"*":"deny"})";
  spec.env["OPENCODE_CONFIG_DIR"] = util::utf8::lossy(folder.native());
  for (const char* name : {"OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_DEFAULT_PLUGINS",
                           "OPENCODE_DISABLE_LSP_DOWNLOAD", "OPENCODE_DISABLE_CLAUDE_CODE",
                           "OPENCODE_DISABLE_CLAUDE_CODE_PROMPT", "OPENCODE_DISABLE_CLAUDE_CODE_SKILLS"})
    spec.env[name] = "true";
}

}  // namespace structured::acp
