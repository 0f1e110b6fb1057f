// Whether each built-in engine looks signed in, and the command that opens
// its own sign-in. Key values are only tested for presence: none leaves
// this file.
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "backend.hpp"
#include "backend/engine_driver/unix.hpp"
#include "backend/engines/muse.hpp"
#include "backend/keys.hpp"
#include "core/engines/engines.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace core::engines {

namespace {

using Json = nlohmann::ordered_json;
using backend::engine_driver::BuiltinEngineId;
namespace unix = backend::engine_driver::unix;

bool present(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

bool stored(const Json& keys, std::string_view name) {
  auto it = keys.find(std::string(name));
  return it != keys.end() && present(*it);
}

std::string in_home(std::initializer_list<std::string_view> parts) {
  const std::string home = unix::home_dir();
  return unix::join_all(home.empty() ? "." : home, parts);
}

bool exists_any(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

bool signed_in_by_files(BuiltinEngineId e) {
  switch (e.value()) {
    case BuiltinEngineId::ClaudeCode: {
      auto text = util::fs::read_file(in_home({".claude.json"}));
      return text && text->find("oauthAccount") != std::string::npos;
    }
    case BuiltinEngineId::OpenCode: return true;
    case BuiltinEngineId::Codex: return exists_any(in_home({".codex", "auth.json"}));
    case BuiltinEngineId::KimiCode: {
      const char* v = std::getenv("KIMI_CODE_HOME");
      const std::string dir = v && *v ? std::string(v) : in_home({".kimi-code"});
      return exists_any(unix::join(dir, "config.toml"));
    }
    case BuiltinEngineId::Grok: return exists_any(in_home({".grok", "config.toml"}));
    case BuiltinEngineId::Antigravity: {
      bool listed = false;
      if (ModelSlot* slot = existing_model_slot("antigravity"))
        slot->try_with([&](const ModelDiscoveryCache& c) { listed = !c.models.empty(); });
      return listed;
    }
    case BuiltinEngineId::Muse: return backend::engines::muse::signed_in();
  }
  return false;
}

}  // namespace

AuthEntry auth_table(std::string_view key) {
  auto e = BuiltinEngineId::from_id(key);
  if (!e) return {"oauth", std::nullopt, false};
  switch (e->value()) {
    case BuiltinEngineId::ClaudeCode: return {"oauth", "ANTHROPIC_API_KEY", true};
    case BuiltinEngineId::OpenCode: return {"providers", std::nullopt, true};
    case BuiltinEngineId::Codex: return {"oauth", "OPENAI_API_KEY", true};
    case BuiltinEngineId::KimiCode: return {"oauth", std::nullopt, true};
    case BuiltinEngineId::Grok: return {"oauth", "XAI_API_KEY", true};
    case BuiltinEngineId::Antigravity: return {"in-cli", std::nullopt, true};
    case BuiltinEngineId::Muse: return {"oauth", "META_API_KEY", true};
  }
  return {"oauth", std::nullopt, false};
}

Json load_keys() {
  auto text = util::fs::read_file(backend::repo_root() / ".keys.json");
  if (!text) return Json::object();
  Json root = Json::parse(*text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return Json::object();
  return root;
}

std::optional<Json> engine_auth(std::string_view key) {
  auto engine = BuiltinEngineId::from_id(key);
  if (!engine) return std::nullopt;
  const AuthEntry a = auth_table(key);
  bool key_found = false;
  if (a.env) {
    const char* v = std::getenv(a.env->c_str());
    key_found = (v && *v) || stored(load_keys(), key);
  }
  Json j = Json::object();
  j["linked"] = key_found || signed_in_by_files(*engine);
  j["method"] = key_found ? std::string("apikey") : a.method;
  j["env"] = a.env ? Json(*a.env) : Json(nullptr);
  j["can_login"] = a.can_login;
  j["can_key"] = a.env.has_value();
  if (*engine == BuiltinEngineId::OpenCode) {
    const bool saved = stored(load_keys(), "opencode-alibaba");
    const char* d = std::getenv("DASHSCOPE_API_KEY");
    const std::string dv = d ? d : "";
    const bool set = !(util::utf8::valid(dv) ? util::utf8::trim(dv) : std::string_view(dv)).empty();
    j["provider_key_linked"] = set || saved;
    j["provider_key_saved"] = saved;
    j["provider_key_label"] = fmt::format("Alibaba Token Plan API key ({}…)", backend::keys::ALIBABA_TOKEN_PLAN_KEY_PREFIX);
    j["provider_profile"] = "token-plan";
    j["provider_base_url"] = backend::keys::alibaba_base_url();
  }
  j["installed"] = backend::engine_driver::engine_installed(*engine);
  return j;
}

std::optional<std::vector<std::string>> login_cmd(std::string_view key) {
  auto engine = BuiltinEngineId::from_id(key);
  if (!engine) return std::nullopt;
  namespace ed = backend::engine_driver;
  switch (engine->value()) {
    case BuiltinEngineId::ClaudeCode:
      return std::vector<std::string>{ed::wendrix_cli_hit("claude").value_or(ed::unix::claude_resolved()), "auth",
                                      "login"};
    case BuiltinEngineId::OpenCode: return std::vector<std::string>{ed::opencode_resolved(), "auth", "login"};
    case BuiltinEngineId::Codex: return std::vector<std::string>{ed::codex_resolved(), "login"};
    case BuiltinEngineId::KimiCode: return std::vector<std::string>{ed::kimi_resolved(), "login"};
    case BuiltinEngineId::Grok: return std::vector<std::string>{ed::grok_resolved(), "login"};
    case BuiltinEngineId::Antigravity: return std::vector<std::string>{ed::antigravity_resolved()};
    case BuiltinEngineId::Muse: return std::vector<std::string>{ed::muse_resolved(), "login"};
  }
  return std::nullopt;
}

}  // namespace core::engines
