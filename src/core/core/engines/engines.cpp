#include "core/engines/engines.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "backend/engine_driver/unix.hpp"
#include "util/fs.hpp"
#include "util/guarded.hpp"
#include "util/utf8.hpp"

namespace core::engines {

tl::expected<InstallStrategy, std::string> install_strategy(backend::engine_driver::BuiltinEngineId engine) {
  using B = backend::engine_driver::BuiltinEngineId;
  switch (engine.value()) {
    case B::ClaudeCode:
      return InstallStrategy{InstallStrategy::Kind::Npm, "@anthropic-ai/claude-code"};
    case B::OpenCode:
      return InstallStrategy{InstallStrategy::Kind::Npm, "opencode-ai"};
    case B::Codex:
      return InstallStrategy{InstallStrategy::Kind::Npm, "@openai/codex"};
    case B::KimiCode:
      return InstallStrategy{InstallStrategy::Kind::Npm, "@moonshot-ai/kimi-code"};
    case B::Grok:
      return InstallStrategy{InstallStrategy::Kind::Npm, "@xai-official/grok"};
    case B::Muse:
      return InstallStrategy{InstallStrategy::Kind::Release,
                             (backend::engine_driver::cli_install_prefix() / "muse").string()};
    case B::Antigravity:
      break;
  }
  return tl::unexpected("no install package for engine " + std::string(engine.id()));
}

using backend::engine_driver::BuiltinEngineId;

namespace {

using Json = nlohmann::ordered_json;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Unicode trim when the text is valid UTF-8, ASCII trim otherwise.
std::string_view trim_text(std::string_view s) { return util::utf8::valid(s) ? util::utf8::trim(s) : trim_ascii(s); }

std::string home_folder_or(const char* var, std::string_view folder) {
  if (const char* v = std::getenv(var); v && *v) return v;
  const std::string home = backend::engine_driver::unix::home_dir();
  return home.empty() ? std::string(folder) : backend::engine_driver::unix::join(home, folder);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The content of a double-quoted value, as written.
std::optional<std::string> toml_string(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  return std::string(v.substr(1, v.size() - 2));
}

// The trimmed value of a line "key = value", none for any other line.
std::optional<std::string_view> key_value(std::string_view line, std::string_view key) {
  const std::string prefix = std::string(key) + " =";
  if (!line.starts_with(prefix)) return std::nullopt;
  return trim_text(line.substr(prefix.size()));
}

std::vector<std::string> string_items(const Json& entry, const char* key) {
  std::vector<std::string> out;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_array()) return out;
  for (const auto& x : *it)
    if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

bool listed(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

const Json* first_with_id(const std::vector<Json>& list, const std::string& id) {
  for (const auto& e : list) {
    auto it = e.find("id");
    if (it != e.end() && it->is_string() && it->get<std::string>() == id) return &e;
  }
  return nullptr;
}

struct GrokEfforts {
  std::vector<std::string> efforts;
  std::string default_effort;
};

GrokEfforts grok_effort_table(const std::string& id) {
  if (id.size() < 8) return {{"low", "medium", "high", "xhigh"}, "high"};
  if (id.starts_with("grok-4.6") || id == "grok-build") return {{"xhigh", "high", "medium", "low"}, "xhigh"};
  if (id.starts_with("grok-4.5")) return {{"high", "medium", "low"}, "high"};
  return {{"low", "medium", "high", "xhigh"}, "high"};
}

// The trimmed "value" (else "id") of one effort object when it is a
// non-blank string.
std::optional<std::string> effort_name(const Json& e, bool trimmed) {
  if (!e.is_object()) return std::nullopt;
  auto it = e.find("value");
  if (it == e.end()) it = e.find("id");
  if (it == e.end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  if (!trimmed) return s;
  std::string t(trim_text(s));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::optional<std::string> direct_toml_table_key(std::string_view line, std::string_view prefix) {
  line = trim_text(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  std::string_view inner = trim_text(line.substr(1, line.size() - 2));
  if (!inner.starts_with(prefix) || inner.size() <= prefix.size() || inner[prefix.size()] != '.') return std::nullopt;
  std::string_view rest = trim_text(inner.substr(prefix.size() + 1));
  if (rest.empty()) return std::nullopt;
  if (rest.front() == '"') return toml_string(rest);
  if (rest.find('.') != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

std::vector<Json> parse_kimi_config_models(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto l : lines_of(text)) lines.push_back(trim_text(l));

  std::vector<std::string> local_providers;
  std::optional<std::string> provider;
  for (auto line : lines) {
    if (line.starts_with("[")) {
      provider = direct_toml_table_key(line, "providers");
      continue;
    }
    if (!provider) continue;
    if (auto v = key_value(line, "base_url")) {
      auto url = toml_string(*v);
      if (!url) continue;
      const std::string low = ascii_lower(*url);
      if (low.find("127.0.0.1") != std::string::npos || low.find("localhost") != std::string::npos)
        local_providers.push_back(*provider);
    }
  }

  std::string default_model;
  std::optional<Json> pending;
  std::vector<Json> list;
  for (auto line : lines) {
    if (default_model.empty())
      if (auto v = key_value(line, "default_model"))
        if (auto s = toml_string(*v)) default_model = *s;
    if (line.starts_with("[")) {
      if (pending) list.push_back(std::move(*pending));
      pending.reset();
      if (auto key = direct_toml_table_key(line, "models"))
        pending = Json{{"id", *key}, {"label", *key}, {"kind", "cloud"}};
      continue;
    }
    if (!pending) continue;
    if (auto v = key_value(line, "display_name")) {
      if (auto s = toml_string(*v)) (*pending)["label"] = *s;
    } else if (auto v = key_value(line, "provider")) {
      if (auto s = toml_string(*v))
        if (ascii_lower(*s).find("lmstudio") != std::string::npos || listed(local_providers, *s))
          (*pending)["kind"] = "local";
    } else if (auto v = key_value(line, "support_efforts")) {
      std::string_view body = *v;
      while (!body.empty() && body.front() == '[') body.remove_prefix(1);
      while (!body.empty() && body.back() == ']') body.remove_suffix(1);
      Json efforts = Json::array();
      while (true) {
        auto comma = body.find(',');
        if (auto s = toml_string(trim_text(body.substr(0, comma)))) efforts.push_back(*s);
        if (comma == std::string_view::npos) break;
        body.remove_prefix(comma + 1);
      }
      if (!efforts.empty()) (*pending)["efforts"] = std::move(efforts);
    } else if (auto v = key_value(line, "default_effort")) {
      if (auto s = toml_string(*v)) (*pending)["default_effort"] = *s;
    }
  }
  if (pending) list.push_back(std::move(*pending));

  list.push_back({{"id", "kimi-code/kimi-for-coding"}, {"label", "K2.7 Coding · managed"}, {"kind", "cloud"}});
  list.push_back(
      {{"id", "kimi-code/kimi-for-coding-highspeed"}, {"label", "K2.7 Coding Highspeed · managed"}, {"kind", "cloud"}});
  list.push_back({{"id", "kimi-code/k3"},
                  {"label", "K3 · managed · 1M ctx"},
                  {"kind", "cloud"},
                  {"efforts", {"low", "high", "max"}},
                  {"default_effort", "high"}});
  list = dedupe_models(std::move(list));
  if (!default_model.empty())
    std::stable_sort(list.begin(), list.end(), [&](const Json& a, const Json& b) {
      return a.value("id", "") == default_model && b.value("id", "") != default_model;
    });
  return list;
}

std::vector<Json> kimi_config_models() {
  const std::string home = home_folder_or("KIMI_CODE_HOME", ".kimi-code");
  auto text = util::fs::read_file(backend::engine_driver::unix::join(home, "config.toml"));
  return parse_kimi_config_models(text ? std::string_view(*text) : std::string_view());
}

std::optional<EffortProfile> kimi_model_effort_profile(const std::string& model_id) {
  const auto models = kimi_config_models();
  const Json* entry = first_with_id(models, model_id);
  if (!entry) return std::nullopt;
  EffortProfile p;
  p.efforts = string_items(*entry, "efforts");
  if (p.efforts.empty()) return std::nullopt;
  auto d = entry->find("default_effort");
  if (d != entry->end() && d->is_string() && listed(p.efforts, d->get<std::string>()))
    p.default_effort = d->get<std::string>();
  else
    p.default_effort = listed(p.efforts, "medium") ? "medium" : p.efforts.front();
  return p;
}

Json grok_row_for_id(const std::string& id) {
  auto t = grok_effort_table(id);
  return {{"id", id}, {"label", "Grok · " + id}, {"kind", "cloud"}, {"efforts", t.efforts}, {"default_effort", t.default_effort}};
}

std::vector<Json> grok_cached_models() {
  const std::string home = home_folder_or("GROK_HOME", ".grok");
  auto text = util::fs::read_file(backend::engine_driver::unix::join(home, "models_cache.json"));
  if (!text) return {};
  Json root = Json::parse(*text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return {};
  auto models = root.find("models");
  if (models == root.end() || !models->is_object()) return {};
  std::vector<Json> list;
  for (auto it = models->begin(); it != models->end(); ++it) {
    const Json& m = it.value();
    if (!m.is_object()) continue;
    const Json& d = m.contains("info") ? m["info"] : m;
    if (!d.is_object()) continue;
    if (auto h = d.find("hidden"); h != d.end() && h->is_boolean() && h->get<bool>()) continue;
    std::string id;
    if (auto i = d.find("id"); i != d.end() && i->is_string()) id = std::string(trim_text(i->get<std::string>()));
    if (id.empty()) id = it.key();
    if (id.empty()) continue;
    std::vector<std::string> efforts;
    std::optional<std::string> marked;
    bool marked_seen = false;
    if (auto re = d.find("reasoning_efforts"); re != d.end() && re->is_array()) {
      for (const auto& e : *re) {
        if (auto n = effort_name(e, true)) efforts.push_back(*n);
        if (!marked_seen && e.is_object()) {
          auto def = e.find("default");
          if (def != e.end() && def->is_boolean() && def->get<bool>()) {
            marked_seen = true;
            marked = effort_name(e, false);
          }
        }
      }
    }
    std::string default_effort;
    if (marked) default_effort = *marked;
    else if (!efforts.empty()) default_effort = efforts.front();
    else default_effort = (id.starts_with("grok-4.6") || id == "grok-build") ? "xhigh" : "high";
    Json row = grok_row_for_id(id);
    if (!efforts.empty()) row["efforts"] = efforts;
    row["default_effort"] = default_effort;
    list.push_back(std::move(row));
  }
  return dedupe_models(std::move(list));
}

std::string grok_launch_effort(const std::string& model_id, const std::string& requested) {
  const std::string want(trim_text(requested));
  const auto cached = grok_cached_models();
  if (const Json* entry = first_with_id(cached, model_id)) {
    const auto efforts = string_items(*entry, "efforts");
    if (listed(efforts, want)) return want;
    auto d = entry->find("default_effort");
    if (d != entry->end() && d->is_string() && listed(efforts, d->get<std::string>())) return d->get<std::string>();
  }
  auto t = grok_effort_table(model_id);
  return listed(t.efforts, want) ? want : t.default_effort;
}

std::vector<std::string> grok_names_from_listing(std::string_view output) {
  const std::string text = strip_ansi(output);
  auto keep = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !space(text[j])) ++j;
    std::string_view piece = std::string_view(text).substr(i, j - i);
    i = j;
    while (!piece.empty() && !keep(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && !keep(piece.back())) piece.remove_suffix(1);
    if (piece.size() > 5 && piece.starts_with("grok-") && !listed(names, std::string(piece))) names.emplace_back(piece);
  }
  return names;
}

std::vector<Json> grok_live_models() {
  auto list = GROK_MODELS_CACHE().with([](ModelDiscoveryCache& c) {
    if (!c.fetched_at) {
      std::vector<Json> found = grok_cached_models();
      if (found.empty()) {
        // The program is asked only when its own cache file gives nothing.
        PreparedCommand cmd;
        cmd.argv = backend::engine_driver::grok_command();
        if (!cmd.argv.empty() && !cmd.argv.front().empty()) {
          cmd.argv.push_back("models");
          const auto out = command_stdout_with_input(std::move(cmd), std::nullopt, NO_OUTPUT_LIMIT).value_or("");
          for (const auto& name : grok_names_from_listing(out)) found.push_back(grok_row_for_id(name));
        }
      }
      if (found.empty()) found = grok_fallback_models();
      c.models = dedupe_models(std::move(found));
      c.fetched_at = std::chrono::steady_clock::now();
    }
    return c.models;
  });
  return list.empty() ? grok_fallback_models() : list;
}

std::optional<nlohmann::ordered_json> opencode_variant_options(const std::string& model_id, const std::string& effort) {
  for (const auto& m : opencode_live_models()) {
    auto id = m.find("id");
    if (!m.is_object() || id == m.end() || !id->is_string() || id->get<std::string>() != model_id) continue;
    auto v = m.find("variants");
    if (v == m.end() || !v->is_object()) return std::nullopt;
    auto o = v->find(effort);
    if (o == v->end() || !o->is_object()) return std::nullopt;
    return *o;
  }
  return std::nullopt;
}

}  // namespace core::engines
