// The built-in engine catalogue: constant per-engine tables, the model list
// of each engine and the default-model rule.
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/engine_driver/unix.hpp"
#include "core/engines/engines.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace core::engines {

namespace {

using Json = nlohmann::ordered_json;
using backend::engine_driver::BuiltinEngineId;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr BuiltinEngineId kEngines[] = {BuiltinEngineId::ClaudeCode, BuiltinEngineId::OpenCode,
                                        BuiltinEngineId::Codex,      BuiltinEngineId::KimiCode,
                                        BuiltinEngineId::Grok,       BuiltinEngineId::Antigravity,
                                        BuiltinEngineId::Muse};

struct EngineTable {
  const char* display;
  std::vector<std::string> efforts;
  Pairs modes;
  const char* default_mode;
  bool speeds;
  const char* mcp;
  std::string install_hint;
};

const EngineTable& table(BuiltinEngineId e) {
  static const EngineTable claude{"Claude Code",
                                  {"low", "medium", "high", "xhigh", "max", "ultracode"},
                                  {{"manual", "Ask first · edits and commands"},
                                   {"acceptEdits", "Accept edits · ask for commands"},
                                   {"plan", "Plan · read-only planning"},
                                   {"auto", "Auto · Claude decides approvals"},
                                   {"bypassPermissions", "Full auto · bypass permissions"},
                                   {"dontAsk", "Do not ask · deny blocked actions"}},
                                  "manual",
                                  true,
                                  "team+ue",
                                  "npm i -g @anthropic-ai/claude-code"};
  static const EngineTable opencode{"OpenCode",
                                    {},
                                    {{"ask", "Ask first · normal permissions"},
                                     {"auto", "Auto · approve unless denied"},
                                     {"plan", "Plan · read-only agent"}},
                                    "ask",
                                    false,
                                    "team",
                                    "npm i -g opencode-ai"};
  static const EngineTable codex{"Codex CLI",
                                 {"low", "medium", "high", "xhigh", "max", "ultra"},
                                 {{"read-only", "Read-only · asks before risky commands"},
                                  {"workspace-write", "Workspace write · asks when needed"},
                                  {"full-auto", "Workspace write · no approvals"},
                                  {"yolo", "Full system access · no approvals"}},
                                 "read-only",
                                 true,
                                 "team+ue",
                                 "npm i -g @openai/codex"};
  static const EngineTable kimi{"Kimi Code CLI",
                                {},
                                {{"manual", "Ask first · edits and commands"},
                                 {"auto", "Auto · approvals handled automatically"},
                                 {"plan", "Plan · prioritizes read-only tools"},
                                 {"yolo", "YOLO · auto-approves every tool call"}},
                                "manual",
                                false,
                                "team",
                                "npm i -g @moonshot-ai/kimi-code"};
  static const EngineTable grok{"Grok Build",
                                {"low", "medium", "high", "xhigh"},
                                {{"ask", "Ask first · normal approvals"},
                                 {"auto", "Auto · approve safe tools"},
                                 {"always-approve", "Always approve · no prompts"}},
                                "ask",
                                false,
                                "team",
                                "npm i -g @xai-official/grok"};
  // A PowerShell line is of no use here: the hint is the vendor's shell
  // installer.
  static const EngineTable antigravity{"Antigravity CLI",
                                       {},
                                       {{"ask", "Ask first · normal approvals"},
                                        {"accept-edits", "Accept edits · file edits auto-approved"},
                                        {"plan", "Plan · research & plan only"},
                                        {"yolo", "YOLO · skips every permission prompt"}},
                                       "ask",
                                       false,
                                       "",
                                       fmt::format("curl -fsSL {} | bash", ANTIGRAVITY_INSTALL_SCRIPT)};
  static const EngineTable muse{"Duza Rovi",
                                {"minimal", "low", "medium", "high", "xhigh", "ultra"},
                                {{"ask", "Ask first · approve risky commands"},
                                 {"untrusted", "Untrusted · approve every command"},
                                 {"auto", "Auto · no approvals, sandbox on"},
                                 {"yolo", "YOLO · no approvals, no sandbox"}},
                                "ask",
                                false,
                                "team",
                                fmt::format("curl -fsSL {} | bash", MUSE_INSTALL_SCRIPT)};
  switch (e.value()) {
    case BuiltinEngineId::ClaudeCode: return claude;
    case BuiltinEngineId::OpenCode: return opencode;
    case BuiltinEngineId::Codex: return codex;
    case BuiltinEngineId::KimiCode: return kimi;
    case BuiltinEngineId::Grok: return grok;
    case BuiltinEngineId::Antigravity: return antigravity;
    case BuiltinEngineId::Muse: return muse;
  }
  return claude;
}

const Pairs kSpeeds = {{"standard", "Standard"}, {"fast", "Fast · higher usage"}};

Json local_entry(const std::string& id, const std::string& shown) {
  return Json{{"id", id}, {"label", "Local · " + shown}, {"kind", "local"}};
}

bool has_id(const std::vector<Json>& list, const std::string& id) {
  for (const auto& e : list) {
    if (!e.is_object()) continue;
    auto it = e.find("id");
    if (it != e.end() && it->is_string() && it->get_ref<const std::string&>() == id) return true;
  }
  return false;
}

bool blank(std::string_view s) {
  return util::utf8::valid(s) ? util::utf8::trim(s).empty() : s.find_first_not_of(" \t\r\n\f\v") == s.npos;
}

std::string candidate(BuiltinEngineId e) {
  switch (e.value()) {
    case BuiltinEngineId::ClaudeCode: return "opus";
    case BuiltinEngineId::OpenCode: return opencode_configured_model().value_or("lmstudio/qwen/qwen3.6-35b-a3b");
    case BuiltinEngineId::Codex: return "gpt-5.6-sol";
    case BuiltinEngineId::KimiCode: return kimi_configured_default().value_or("kimi-code/k3");
    case BuiltinEngineId::Grok: return "grok-4.6";
    case BuiltinEngineId::Antigravity: return "";
    case BuiltinEngineId::Muse: return "muse-spark-1.3";
  }
  return "";
}

// A copy of a slot's list when it exists and its lock is free at once.
std::vector<Json> slot_copy_now(std::string_view key) {
  std::vector<Json> out;
  if (ModelSlot* slot = existing_model_slot(key)) slot->try_with([&](const ModelDiscoveryCache& c) { out = c.models; });
  return out;
}

std::string kimi_home_config() {
  std::string dir;
  if (const char* v = std::getenv("KIMI_CODE_HOME"); v && *v) {
    dir = v;
  } else {
    const std::string home = backend::engine_driver::unix::home_dir();
    dir = home.empty() ? ".kimi-code" : backend::engine_driver::unix::join(home, ".kimi-code");
  }
  return backend::engine_driver::unix::join(dir, "config.toml");
}

}  // namespace

std::vector<Json> dedupe_models(std::vector<Json> list) {
  std::vector<Json> out;
  std::vector<std::string> seen;
  for (auto& e : list) {
    if (!e.is_object()) continue;
    auto it = e.find("id");
    if (it == e.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
    const std::string id = it->get<std::string>();
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    out.push_back(std::move(e));
  }
  return out;
}

Json pairs_to_obj(const Pairs& pairs) {
  Json o = Json::object();
  for (const auto& [k, v] : pairs) o[k] = v;
  return o;
}

std::string capitalised(std::string_view text) {
  if (text.empty()) return {};
  std::size_t i = 0;
  const char32_t c = util::utf8::next(text, i);
  std::string out;
  // The full mappings that are more than one character.
  switch (c) {
    case U'\u00DF': out = "SS"; break;
    case U'\u0149': out = "\u02BCN"; break;
    case U'\uFB00': out = "FF"; break;
    case U'\uFB01': out = "FI"; break;
    case U'\uFB02': out = "FL"; break;
    case U'\uFB03': out = "FFI"; break;
    case U'\uFB04': out = "FFL"; break;
    case U'\uFB05':
    case U'\uFB06': out = "ST"; break;
    default: {
      char32_t u = c;
      if (c < 0x80) {
        if (c >= U'a' && c <= U'z') u = c - 32;
      } else {
        static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (loc) u = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
      }
      util::utf8::append(out, u);
    }
  }
  out.append(text.substr(i));
  return out;
}

std::optional<std::string> kimi_configured_default() {
  auto text = util::fs::read_file(kimi_home_config());
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (util::utf8::valid(line)) line = util::utf8::trim(line);
    constexpr std::string_view key = "default_model =";
    if (!line.starts_with(key)) continue;
    std::string_view v = line.substr(key.size());
    v = util::utf8::valid(v) ? util::utf8::trim(v) : v;
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    std::string value(v.substr(1, v.size() - 2));
    if (blank(value)) continue;
    if (value == "kimi-k3") return "kimi-code/k3";
    if (value == "kimi-k2.7-code" || value == "kimi-for-coding") return "kimi-code/kimi-for-coding";
    if (value == "kimi-k2.7-code-highspeed") return "kimi-code/kimi-for-coding-highspeed";
    return value;
  }
  return std::nullopt;
}

std::vector<Json> codex_cached_models() {
  std::vector<Json> found;
  // The same reader as the Codex launch driver's effort lookup.
  if (const auto cache = backend::engine_driver::read_codex_model_cache()) {
    for (const auto& m : *cache) {
      if (m.hidden) continue;
      Json e = Json::object();
      e["id"] = m.slug;
      e["label"] = m.display_name.value_or(m.slug);
      e["kind"] = "cloud";
      if (!m.levels.empty()) e["efforts"] = m.levels;
      if (m.default_level) e["default_effort"] = *m.default_level;
      found.push_back(std::move(e));
    }
  }
  if (!found.empty()) return dedupe_models(std::move(found));
  const std::vector<std::string> all = {"low", "medium", "high", "xhigh", "max", "ultra"};
  const std::vector<std::string> five = {"low", "medium", "high", "xhigh", "max"};
  return {
      Json{{"id", "gpt-5.6-sol"}, {"label", "GPT-5.6 Sol · flagship"}, {"kind", "cloud"}, {"efforts", all},
           {"default_effort", "low"}},
      Json{{"id", "gpt-5.6-terra"}, {"label", "GPT-5.6 Terra · balanced"}, {"kind", "cloud"}, {"efforts", all},
           {"default_effort", "medium"}},
      Json{{"id", "gpt-5.6-luna"}, {"label", "GPT-5.6 Luna · efficient"}, {"kind", "cloud"}, {"efforts", five},
           {"default_effort", "medium"}},
  };
}

std::vector<Json> grok_fallback_models() { return {grok_row_for_id("grok-4.6"), grok_row_for_id("grok-4.5")}; }

std::vector<Json> engine_models(std::string_view key, const std::vector<std::string>& lm_ids) {
  auto engine = BuiltinEngineId::from_id(key);
  if (!engine) return {};
  std::vector<Json> list;
  switch (engine->value()) {
    case BuiltinEngineId::ClaudeCode:
      // Not de-duplicated: an LM Studio id equal to a Claude row is listed twice.
      list = claude_catalogue();
      for (const auto& id : lm_ids) list.push_back(local_entry(id, id));
      return list;
    case BuiltinEngineId::OpenCode:
      for (const auto& id : lm_ids) list.push_back(local_entry("lmstudio/" + id, id));
      list.push_back(Json{{"id", "bailian-token-plan/qwen3.8-max-preview"},
                          {"label", "Alibaba Token Plan · Qwen3.8 Max Preview"},
                          {"kind", "cloud"}});
      for (auto& m : opencode_live_models()) list.push_back(std::move(m));
      return dedupe_models(std::move(list));
    case BuiltinEngineId::Codex:
      list = codex_cached_models();
      list.push_back(Json{{"id", "alibaba-token-plan/qwen3.8-max-preview"},
                          {"label", "Alibaba Token Plan · Qwen3.8 Max Preview"},
                          {"kind", "cloud"},
                          {"efforts", {"medium"}},
                          {"default_effort", "medium"}});
      return dedupe_models(std::move(list));
    case BuiltinEngineId::KimiCode:
      list = kimi_config_models();
      for (const auto& id : lm_ids) list.push_back(local_entry(id, id));
      return dedupe_models(std::move(list));
    case BuiltinEngineId::Grok:
      list = grok_live_models();
      return list.empty() ? grok_fallback_models() : list;
    case BuiltinEngineId::Antigravity: return antigravity_live_models();
    case BuiltinEngineId::Muse: return muse_models();
  }
  return {};
}

std::string preferred_default_model(BuiltinEngineId engine, const std::vector<Json>& list) {
  if (engine == BuiltinEngineId::OpenCode)
    if (auto m = opencode_configured_model(); m && !blank(*m)) return *m;
  if (engine == BuiltinEngineId::KimiCode)
    if (auto m = kimi_configured_default(); m && !blank(*m)) return *m;
  const std::string cand = candidate(engine);
  if (list.empty() || has_id(list, cand)) return cand;
  for (const auto& e : list) {
    if (!e.is_object()) continue;
    auto it = e.find("id");
    if (it == e.end() || !it->is_string()) continue;
    const auto& id = it->get_ref<const std::string&>();
    return id.empty() ? cand : id;
  }
  return cand;
}

std::string effective_default_model(BuiltinEngineId engine) {
  std::vector<Json> list;
  switch (engine.value()) {
    case BuiltinEngineId::ClaudeCode: list = claude_aliases(); break;
    case BuiltinEngineId::OpenCode: list = slot_copy_now("opencode"); break;
    case BuiltinEngineId::Codex: list = codex_cached_models(); break;
    case BuiltinEngineId::KimiCode: list = kimi_config_models(); break;
    case BuiltinEngineId::Grok:
      list = slot_copy_now("grok");
      if (list.empty()) list = grok_cached_models();
      break;
    case BuiltinEngineId::Antigravity: list = slot_copy_now("antigravity"); break;
    case BuiltinEngineId::Muse: list = muse_models(); break;
  }
  return preferred_default_model(engine, list);
}

Json engines_catalogue() {
  const std::vector<std::string> lm_ids = fetch_lm_studio_ids();
  constexpr std::size_t n = std::size(kEngines);
  bool installed[n];
  std::vector<Json> models[n];
  std::vector<std::thread> threads(n);
  for (std::size_t i = 0; i < n; ++i) {
    installed[i] = backend::engine_driver::engine_installed(kEngines[i]);
    if (!installed[i]) continue;
    try {
      threads[i] = std::thread([&, i] {
        try {
          models[i] = engine_models(kEngines[i].id(), lm_ids);
        } catch (const std::exception& e) {
          spdlog::warn("model reader of {} failed: {}", kEngines[i].id(), e.what());
          models[i].clear();
        } catch (...) {
          spdlog::warn("model reader of {} failed", kEngines[i].id());
          models[i].clear();
        }
      });
    } catch (const std::system_error&) {
      // No thread: the engine is listed without models.
    }
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();

  Json engines = Json::object();
  for (std::size_t i = 0; i < n; ++i) {
    const EngineTable& t = table(kEngines[i]);
    Json e = Json::object();
    e["displayName"] = t.display;
    e["available"] = installed[i];
    e["pty_ok"] = true;
    e["efforts"] = t.efforts;
    Json modes = Json::array();
    for (const auto& [k, _] : t.modes) modes.push_back(k);
    e["modes"] = std::move(modes);
    e["mode_labels"] = pairs_to_obj(t.modes);
    Json speeds = Json::array();
    if (t.speeds)
      for (const auto& [k, _] : kSpeeds) speeds.push_back(k);
    e["speeds"] = std::move(speeds);
    e["speed_labels"] = t.speeds ? pairs_to_obj(kSpeeds) : Json::object();
    e["default_speed"] = "standard";
    e["default_model"] = preferred_default_model(kEngines[i], models[i]);
    e["default_mode"] = t.default_mode;
    e["mcp"] = t.mcp;
    e["install_hint"] = t.install_hint;
    e["models"] = std::move(models[i]);
    engines[std::string(kEngines[i].id())] = std::move(e);
  }
  Json out = Json::object();
  out["engines"] = std::move(engines);
  return out;
}

}  // namespace core::engines
