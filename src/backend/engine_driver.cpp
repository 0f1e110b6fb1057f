#include "backend/engine_driver.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/fs.hpp"

namespace backend::engine_driver {

namespace {

constexpr std::string_view IDS[] = {"claude-code", "opencode", "codex", "kimi-code", "grok", "antigravity", "muse"};

std::filesystem::path codex_home() {
  if (const char* h = std::getenv("CODEX_HOME"); h && *h) return h;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".codex";
}

}  // namespace

std::optional<BuiltinEngineId> BuiltinEngineId::from_id(std::string_view id) {
  for (int i = 0; i < 7; ++i)
    if (IDS[i] == id) return BuiltinEngineId(static_cast<Value>(i));
  return std::nullopt;
}

std::string_view BuiltinEngineId::id() const { return IDS[static_cast<int>(v_)]; }

std::string codex_effort(const std::string& model, const std::string& requested) {
  auto fallback = [&] { return requested.empty() ? std::string("medium") : requested; };
  auto text = util::fs::read_file(codex_home() / "models_cache.json");
  if (!text) return fallback();
  auto root = nlohmann::json::parse(*text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return fallback();
  auto models = root.find("models");
  if (models == root.end() || !models->is_array()) return fallback();
  const nlohmann::json* entry = nullptr;
  for (const auto& m : *models) {
    if (!m.is_object()) continue;
    auto slug = m.find("slug");
    if (slug != m.end() && slug->is_string() && slug->get<std::string>() == model) {
      entry = &m;
      break;
    }
  }
  if (!entry) return fallback();
  std::vector<std::string> levels;
  if (auto sl = entry->find("supported_reasoning_levels"); sl != entry->end() && sl->is_array()) {
    for (const auto& e : *sl) {
      if (e.is_string()) {
        levels.push_back(e.get<std::string>());
      } else if (e.is_object()) {
        auto effort = e.find("effort");
        if (effort != e.end()) {
          if (effort->is_string()) levels.push_back(effort->get<std::string>());
        } else if (auto rl = e.find("reasoning_level"); rl != e.end() && rl->is_string()) {
          levels.push_back(rl->get<std::string>());
        }
      }
    }
  }
  auto has = [&](const std::string& v) { return std::find(levels.begin(), levels.end(), v) != levels.end(); };
  if (has(requested)) return requested;
  if (auto d = entry->find("default_reasoning_level"); d != entry->end() && d->is_string()) {
    std::string def = d->get<std::string>();
    if (levels.empty() || has(def)) return def;
  }
  if (has("medium")) return "medium";
  if (!levels.empty()) return levels.front();
  return fallback();
}

}  // namespace backend::engine_driver
