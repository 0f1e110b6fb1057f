// Claude Code's model list: the built-in table, the user's own Claude
// settings and environment, and what the Claude program lists when asked
// through its stream-JSON control protocol. Names, labels, effort levels
// and version order of Claude model identifiers.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

#include <spdlog/spdlog.h>

#include "backend/engine_driver.hpp"
#include "backend/engine_driver/unix.hpp"
#include "core/engines/engines.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace core::engines {

namespace {

using Json = nlohmann::ordered_json;

std::string_view trimmed(std::string_view s) {
  if (util::utf8::valid(s)) return util::utf8::trim(s);
  while (!s.empty() && std::string_view(" \t\r\n\f\v").find(s.front()) != s.npos) s.remove_prefix(1);
  while (!s.empty() && std::string_view(" \t\r\n\f\v").find(s.back()) != s.npos) s.remove_suffix(1);
  return s;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

const std::vector<std::string>& all_six() {
  static const std::vector<std::string> v{"low", "medium", "high", "xhigh", "max", "ultracode"};
  return v;
}

struct BuiltinRow {
  const char* tier;
  const char* id;
};

constexpr BuiltinRow kBuiltin[] = {
    {"alias", "default"},
    {"alias", "best"},
    {"alias", "fable"},
    {"alias", "opus"},
    {"alias", "sonnet"},
    {"alias", "haiku"},
    {"alias", "opus[1m]"},
    {"alias", "sonnet[1m]"},
    {"alias", "opusplan"},
    {"pinned", "claude-fable-5-1[1m]"},
    {"pinned", "claude-fable-5"},
    {"pinned", "claude-opus-5"},
    {"pinned", "claude-opus-5[1m]"},
    {"pinned", "claude-sonnet-5"},
    {"pinned", "claude-haiku-4-5-20251001"},
    {"legacy", "claude-opus-4-8"},
    {"legacy", "claude-opus-4-7"},
    {"legacy", "claude-opus-4-6"},
    {"legacy", "claude-sonnet-4-6"},
    {"legacy", "claude-opus-4-5"},
    {"legacy", "claude-sonnet-4-5-20250929"},
    {"legacy", "claude-opus-4-1-20250805"},
};

std::string string_member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> string_elements(const Json& o, const char* key) {
  std::vector<std::string> out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  for (const auto& x : *it)
    if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

std::string tier_of(const Json& row) { return row.is_object() ? string_member(row, "tier") : std::string(); }

// The base of a name for alias comparison: without a valid context suffix,
// else the name as received.
std::string alias_base(std::string_view name) {
  if (auto split = split_claude_context(name)) return split->base;
  return std::string(name);
}

std::string settings_file() {
  const std::string home = backend::engine_driver::unix::home_dir();
  return backend::engine_driver::unix::join_all(home.empty() ? "." : home, {".claude", "settings.json"});
}

// The names the user configured for the Claude program itself.
std::vector<std::string> configured_names() {
  std::vector<std::string> names;
  Json root = Json::object();
  if (auto text = util::fs::read_file(settings_file())) {
    root = Json::parse(*text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) root = Json::object();
  }
  if (auto a = root.find("availableModels"); a != root.end() && a->is_array())
    for (const auto& x : *a)
      if (x.is_string()) names.push_back(x.get<std::string>());
  if (auto o = root.find("modelOverrides"); o != root.end() && o->is_object())
    for (auto it = o->begin(); it != o->end(); ++it) names.push_back(it.key());
  for (const char* var : {"ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL",
                          "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL",
                          "ANTHROPIC_CUSTOM_MODEL_OPTION"}) {
    const char* v = std::getenv(var);
    if (v && util::utf8::valid(v)) names.emplace_back(v);
  }
  return names;
}

// Inserts `row` into the list at `at`.
void insert_at(std::vector<Json>& list, std::size_t at, Json row) {
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
}

std::size_t leading_alias_run(const std::vector<Json>& list) {
  std::size_t i = 0;
  while (i < list.size() && tier_of(list[i]) == "alias") ++i;
  return i;
}

// Places a new pinned row inside the pinned run: after every row of its
// family with an equal or newer version, before the first older one.
void insert_pinned(std::vector<Json>& list, Json row, const ClaudeModelName& name) {
  std::size_t p = 0;
  while (p < list.size() && tier_of(list[p]) != "pinned") ++p;
  if (p == list.size()) {
    insert_at(list, leading_alias_run(list), std::move(row));
    return;
  }
  const auto key = claude_version_key(name.version);
  for (std::size_t i = p; i < list.size() && tier_of(list[i]) == "pinned"; ++i) {
    auto parsed = parse_claude_model_id(string_member(list[i], "id"));
    if (!parsed || parsed->family != name.family) continue;
    if (claude_version_key(parsed->version) >= key) {
      p = i + 1;
    } else {
      insert_at(list, i, std::move(row));
      return;
    }
  }
  insert_at(list, p, std::move(row));
}

}  // namespace

// ---- names, labels, efforts ------------------------------------------------

std::optional<ClaudeContextSplit> split_claude_context(std::string_view name) {
  const std::string_view t = trimmed(name);
  const auto open = t.find('[');
  if (open == std::string_view::npos) return ClaudeContextSplit{std::string(t), std::nullopt};
  if (open + 1 >= t.size() || t.back() != ']') return std::nullopt;
  const std::string_view inner = trimmed(t.substr(open + 1, t.size() - 1 - (open + 1)));
  if (inner.size() < 2 || (inner.back() != 'M' && inner.back() != 'm')) return std::nullopt;
  const std::string_view digits = inner.substr(0, inner.size() - 1);
  if (!all_of(digits, ascii_digit)) return std::nullopt;
  return ClaudeContextSplit{std::string(trimmed(t.substr(0, open))), std::string(digits) + "M"};
}

std::optional<ClaudeModelName> parse_claude_model_id(std::string_view name) {
  auto split = split_claude_context(name);
  if (!split) return std::nullopt;
  const std::string base = util::utf8::ascii_lower(split->base);
  constexpr std::string_view prefix = "claude-";
  if (!std::string_view(base).starts_with(prefix)) return std::nullopt;
  std::vector<std::string> words, numbers;
  std::string_view rest = std::string_view(base).substr(prefix.size());
  while (true) {
    const auto dash = rest.find('-');
    const std::string_view part = rest.substr(0, dash);
    if (part.empty()) return std::nullopt;
    if (all_of(part, ascii_digit)) {
      if (part.size() != 8) numbers.emplace_back(part);  // eight digits: a date stamp
    } else if (all_of(part, ascii_letter)) {
      words.push_back(capitalised(part));
    } else {
      return std::nullopt;
    }
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  if (words.empty()) return std::nullopt;
  auto join = [](const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
    return out;
  };
  return ClaudeModelName{join(words, " "), join(numbers, "."), split->context};
}

std::string ClaudeModelName::label() const {
  std::string out = "Claude " + family;
  if (!version.empty()) out += " " + version;
  if (context) out += " · " + *context + " context";
  return out;
}

std::optional<std::string> claude_model_label(std::string_view name) {
  auto parsed = parse_claude_model_id(name);
  if (!parsed) return std::nullopt;
  return parsed->label();
}

std::string claude_alias_label(std::string_view alias, const std::optional<std::string>& resolved) {
  std::string base(alias);
  std::optional<std::string> context;
  if (auto split = split_claude_context(alias)) {
    base = split->base;
    context = split->context;
  }
  const std::string lower = util::utf8::ascii_lower(base);
  std::string label;
  if (lower == "opusplan") label = "Claude Opus plan · Sonnet execute";
  else if (lower == "default") label = "Claude Default";
  else if (lower == "best") label = "Claude Best";
  else if (auto r = resolved ? claude_model_label(*resolved) : std::nullopt) label = *r + " · latest";
  else label = "Claude " + capitalised(base) + " · latest";
  if (context) label += " · " + *context + " context";
  return label;
}

std::vector<std::string> claude_effort_levels(std::string_view name) {
  std::string n = util::utf8::ascii_lower(trimmed(name));
  if (auto cut = n.find('['); cut != std::string::npos) n = std::string(trimmed(std::string_view(n).substr(0, cut)));
  if (n == "opus" || n == "opusplan") n = "claude-opus-5";
  else if (n == "sonnet") n = "claude-sonnet-5";
  else if (n == "haiku") n = "claude-haiku-4-5";
  else if (n == "fable") n = "claude-fable-5";
  if (auto dash = n.rfind('-'); dash != std::string::npos) {
    const std::string_view tail = std::string_view(n).substr(dash + 1);
    if (tail.size() == 8 && all_of(tail, ascii_digit)) n.erase(dash);
  }
  static const std::vector<std::string> three{"low", "medium", "high"};
  static const std::vector<std::string> four{"low", "medium", "high", "max"};
  if (n.size() < 9) return all_six();
  if (n.starts_with("claude-3-")) return three;
  for (const char* old : {"claude-opus-4-0", "claude-opus-4-1", "claude-opus-4-5", "claude-sonnet-4-0",
                          "claude-sonnet-4-5", "claude-haiku-4-5"})
    if (n == old) return three;
  if (n == "claude-opus-4-6" || n == "claude-sonnet-4-6") return four;
  return all_six();
}

std::vector<std::string> merge_claude_efforts(const std::vector<std::string>& listed,
                                              const std::vector<std::string>& fallback) {
  if (listed.empty()) return fallback;
  std::vector<std::string> out = listed;
  auto has = [&](const char* v) { return std::find(out.begin(), out.end(), v) != out.end(); };
  if (has("xhigh") && !has("ultracode")) out.emplace_back("ultracode");
  return out;
}

std::vector<std::uint32_t> claude_version_key(std::string_view version) {
  std::vector<std::uint32_t> key;
  while (true) {
    const auto dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    std::uint64_t v = 0;
    bool ok = !part.empty();
    for (char c : part) {
      if (!ascii_digit(c)) {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (v > std::numeric_limits<std::uint32_t>::max()) {
        ok = false;
        break;
      }
    }
    key.push_back(ok ? static_cast<std::uint32_t>(v) : 0);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return key;
}

// ---- listed models ---------------------------------------------------------

Json claude_listed_model_to_value(const ClaudeListedModel& m) {
  Json v = Json::object();
  v["id"] = m.value;
  v["description"] = m.description;
  v["resolved"] = m.resolved;
  v["efforts"] = m.efforts;
  return v;
}

std::optional<ClaudeListedModel> claude_listed_model_from_value(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto id = v.find("id");
  if (id == v.end() || !id->is_string()) return std::nullopt;
  return ClaudeListedModel{id->get<std::string>(), string_member(v, "description"), string_member(v, "resolved"),
                           string_elements(v, "efforts")};
}

std::vector<ClaudeListedModel> parse_claude_list_models(std::string_view output) {
  std::string_view rest = output;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimmed(line);
    if (line.empty() || line.front() != '{' || line.find("control_response") == std::string_view::npos) continue;
    const Json msg = Json::parse(line, nullptr, false);
    if (msg.is_discarded() || !msg.is_object() || string_member(msg, "type") != "control_response") continue;
    auto outer = msg.find("response");
    if (outer == msg.end() || !outer->is_object() || string_member(*outer, "subtype") != "success") continue;
    auto inner = outer->find("response");
    if (inner == outer->end() || !inner->is_object()) continue;
    auto models = inner->find("models");
    if (models == inner->end() || !models->is_array()) continue;

    std::vector<ClaudeListedModel> records;
    std::vector<std::string> seen;
    for (const auto& m : *models) {
      if (!m.is_object()) continue;
      auto value = m.find("value");
      if (value == m.end() || !value->is_string()) continue;
      const std::string v(trimmed(value->get_ref<const std::string&>()));
      if (v.empty() || std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
      // Seen before the disabled test: a disabled entry hides a later one.
      seen.push_back(v);
      if (auto d = m.find("disabled"); d != m.end() && d->is_boolean() && d->get<bool>()) continue;
      ClaudeListedModel r;
      r.value = v;
      r.description = string_member(m, "description");
      r.resolved = std::string(trimmed(string_member(m, "resolvedModel")));
      if (auto s = m.find("supportsEffort"); s != m.end() && s->is_boolean() && s->get<bool>())
        r.efforts = string_elements(m, "supportedEffortLevels");
      records.push_back(std::move(r));
    }
    if (!records.empty()) {
      spdlog::debug("claude list_models catalogue probed models={}", records.size());
      return records;
    }
  }
  spdlog::debug("claude list_models returned no catalogue; keeping the built-in table bytes={}", output.size());
  return {};
}

// ---- rows --------------------------------------------------------------------

Json claude_row(const std::string& id, const std::string& label, const std::string& tier) {
  Json row = Json::object();
  row["id"] = id;
  row["label"] = label;
  row["kind"] = "cloud";
  row["tier"] = tier;
  return row;
}

std::vector<Json> claude_aliases() {
  std::vector<Json> rows;
  for (const auto& b : kBuiltin) {
    const std::string tier = b.tier;
    const std::string label =
        tier == "alias" ? claude_alias_label(b.id) : claude_model_label(b.id).value_or(std::string(b.id));
    rows.push_back(claude_row(b.id, label, tier));
  }
  for (const auto& raw : configured_names()) {
    const std::string name(trimmed(raw));
    if (name.empty()) continue;
    Json row = Json::object();
    row["id"] = name;
    row["label"] = claude_model_label(name).value_or(name);
    row["kind"] = "cloud";
    rows.push_back(std::move(row));
  }
  rows = dedupe_models(std::move(rows));
  for (auto& row : rows) {
    auto id = row.find("id");
    if (id != row.end() && id->is_string()) row["efforts"] = claude_effort_levels(id->get<std::string>());
  }
  return rows;
}

std::vector<ClaudeListedModel> claude_live_models() {
  return CLAUDE_MODELS_CACHE().with([](ModelDiscoveryCache& c) {
    std::vector<ClaudeListedModel> records;
    if (c.fetched_at) {
      for (const auto& v : c.models)
        if (auto r = claude_listed_model_from_value(v)) records.push_back(std::move(*r));
      return records;
    }
    PreparedCommand cmd;
    // The managed install first, then the system's; nothing else goes on
    // the command line (no key, no token, no prompt).
    cmd.argv = {backend::engine_driver::claude_resolved(), "--bare", "-p", "--input-format", "stream-json",
                "--output-format", "stream-json", "--verbose"};
    const std::string output =
        command_stdout_with_input(std::move(cmd), std::string(CLAUDE_LIST_MODELS_REQUEST) + "\n", 4194304)
            .value_or("");
    records = parse_claude_list_models(output);
    c.fetched_at = std::chrono::steady_clock::now();
    if (!records.empty()) {
      c.empty_probes = 0;
    } else {
      if (c.empty_probes < std::numeric_limits<std::uint32_t>::max()) ++c.empty_probes;
      spdlog::debug(
          "claude list_models came back empty; keeping the built-in table until the next explicit refresh "
          "consecutive={}",
          c.empty_probes);
    }
    c.models.clear();
    for (const auto& r : records) c.models.push_back(claude_listed_model_to_value(r));
    return records;
  });
}

std::optional<std::string> probed_alias_resolution(const std::vector<ClaudeListedModel>& listed,
                                                   std::string_view alias) {
  const std::string base = alias_base(alias);
  for (const auto& r : listed) {
    if (r.resolved.empty()) continue;
    const std::string other = alias_base(r.value);
    if (other.size() == base.size() && util::utf8::ascii_iequals(other, base)) return r.resolved;
  }
  return std::nullopt;
}

std::vector<Json> merge_claude_catalogue(std::vector<Json> rows, const std::vector<ClaudeListedModel>& listed) {
  for (auto& row : rows) {
    if (!row.is_object()) continue;
    const std::string id = string_member(row, "id");
    auto match = std::find_if(listed.begin(), listed.end(), [&](const ClaudeListedModel& r) { return r.value == id; });
    if (match != listed.end()) {
      row["efforts"] = merge_claude_efforts(match->efforts, string_elements(row, "efforts"));
      if (!match->description.empty()) row["description"] = match->description;
      row["source"] = "probed";
    } else {
      row["source"] = "built-in";
    }
    if (tier_of(row) == "alias")
      if (auto resolved = probed_alias_resolution(listed, id)) row["label"] = claude_alias_label(id, resolved);
  }

  std::vector<std::string> ids;
  for (const auto& row : rows)
    if (row.is_object()) ids.push_back(string_member(row, "id"));

  std::vector<Json> new_aliases;
  std::vector<std::pair<Json, ClaudeModelName>> new_pinned;
  for (const auto& r : listed) {
    if (std::find(ids.begin(), ids.end(), r.value) != ids.end()) continue;
    const auto parsed = parse_claude_model_id(r.value);
    Json row = parsed ? claude_row(r.value, parsed->label(), "pinned")
                      : claude_row(r.value,
                                   claude_alias_label(r.value, r.resolved.empty() ? std::nullopt
                                                                                  : std::optional(r.resolved)),
                                   "alias");
    row["efforts"] = merge_claude_efforts(r.efforts, claude_effort_levels(r.value));
    if (!r.description.empty()) row["description"] = r.description;
    row["source"] = "probed";
    if (parsed) new_pinned.emplace_back(std::move(row), *parsed);
    else new_aliases.push_back(std::move(row));
  }

  const std::size_t at = leading_alias_run(rows);
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(new_aliases.begin()),
              std::make_move_iterator(new_aliases.end()));
  for (auto& [row, name] : new_pinned) insert_pinned(rows, std::move(row), name);
  return rows;
}

std::vector<Json> claude_catalogue() {
  std::vector<Json> rows = claude_aliases();
  const auto listed = claude_live_models();
  if (listed.empty()) return rows;
  return merge_claude_catalogue(std::move(rows), listed);
}

}  // namespace core::engines
