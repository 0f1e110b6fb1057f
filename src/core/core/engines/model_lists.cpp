// The model lists of OpenCode, Antigravity CLI and Duza Rovi, and the model
// ids of a local LM Studio server.
#include <cctype>
#include <chrono>
#include <functional>

#include "backend/engine_driver/unix.hpp"
#include "core/engines/engines.hpp"
#include "util/fs.hpp"
#include "util/http.hpp"
#include "util/utf8.hpp"

namespace core::engines {

namespace {

using Json = nlohmann::ordered_json;

std::string_view trim_any(std::string_view s) {
  if (util::utf8::valid(s)) return util::utf8::trim(s);
  while (!s.empty() && std::string_view(" \t\r\n\f\v").find(s.front()) != s.npos) s.remove_prefix(1);
  while (!s.empty() && std::string_view(" \t\r\n\f\v").find(s.back()) != s.npos) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Runs the program with the arguments through the bounded runner; empty
// output on any failure, escape sequences removed.
std::string discovery_output(std::string program, std::vector<std::string> args) {
  PreparedCommand cmd;
  cmd.argv.push_back(std::move(program));
  for (auto& a : args) cmd.argv.push_back(std::move(a));
  return strip_ansi(command_stdout_with_input(std::move(cmd), std::nullopt, NO_OUTPUT_LIMIT).value_or(""));
}

// The slot protocol: answer the stored list, or discover it once while
// holding the slot's lock.
std::vector<Json> from_slot(ModelSlot& slot, const std::function<std::vector<Json>()>& discover) {
  return slot.with([&](ModelDiscoveryCache& c) {
    if (!c.fetched_at) {
      c.models = dedupe_models(discover());
      c.fetched_at = std::chrono::steady_clock::now();
    }
    return c.models;
  });
}

}  // namespace

std::optional<std::string> opencode_configured_model() {
  const std::string home = backend::engine_driver::unix::home_dir();
  const std::string file = backend::engine_driver::unix::join_all(home.empty() ? "." : home,
                                                                  {".config", "opencode", "opencode.json"});
  auto text = util::fs::read_file(file);
  if (!text) return std::nullopt;
  Json root = Json::parse(*text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  auto it = root.find("model");
  if (it == root.end() || !it->is_string()) return std::nullopt;
  const std::string& m = it->get_ref<const std::string&>();
  if (trim_any(m).empty()) return std::nullopt;
  return m;
}

std::vector<Json> parse_opencode_listing(std::string_view output) {
  std::vector<Json> list;
  if (auto m = opencode_configured_model()) {
    const bool local = m->compare(0, 9, "lmstudio/") == 0;
    list.push_back(Json{{"id", *m}, {"label", *m}, {"kind", local ? "local" : "cloud"}});
  }
  const auto lines = split_lines(output);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string_view head = trim_any(lines[i]);
    if (head.find('/') == head.npos || head.find(' ') != head.npos || trim_any(lines[i + 1]) != "{") continue;
    std::string block;
    std::size_t open = 0, close = 0, j = i + 1;
    for (; j < lines.size(); ++j) {
      block.append(lines[j]);
      block += '\n';
      for (char c : lines[j]) {
        if (c == '{') ++open;
        else if (c == '}') ++close;
      }
      if (open == close) break;
    }
    i = j < lines.size() ? j : lines.size();  // the loop's ++i moves past the block
    Json desc = Json::parse(block, nullptr, false);
    if (desc.is_discarded() || !desc.is_object()) desc = Json::object();
    const std::string id(head);
    Json e = Json::object();
    e["id"] = id;
    auto name = desc.find("name");
    e["label"] = name != desc.end() && name->is_string() ? *name : Json(id);
    e["kind"] = id.compare(0, 9, "lmstudio/") == 0 ? "local" : "cloud";
    auto v = desc.find("variants");
    if (v != desc.end() && v->is_object() && !v->empty()) {
      Json efforts = Json::array();
      for (auto it = v->begin(); it != v->end(); ++it) efforts.push_back(it.key());
      e["efforts"] = efforts;
      e["default_effort"] = v->contains("medium") ? Json("medium") : efforts.front();
      e["variants"] = *v;
    }
    list.push_back(std::move(e));
  }
  return dedupe_models(std::move(list));
}

std::vector<Json> opencode_live_models() {
  return from_slot(OPENCODE_MODELS_CACHE(), [] {
    return parse_opencode_listing(discovery_output(backend::engine_driver::opencode_resolved(), {"models", "--verbose"}));
  });
}

std::vector<std::string> parse_agy_models(std::string_view output) {
  std::vector<std::string> names;
  for (auto line : split_lines(output)) {
    line = trim_any(line);
    if (line.empty()) continue;
    bool ok = true;
    for (unsigned char c : line)
      if (!(std::isalnum(c) && c < 0x80) && std::string_view("-./:_").find(static_cast<char>(c)) == std::string_view::npos)
        ok = false;
    if (ok) names.emplace_back(line);
  }
  return names;
}

std::vector<Json> antigravity_live_models() {
  return from_slot(ANTIGRAVITY_MODELS_CACHE(), [] {
    std::vector<Json> list;
    for (auto& name : parse_agy_models(discovery_output(backend::engine_driver::antigravity_resolved(), {"models"})))
      list.push_back(Json{{"id", name}, {"label", "Antigravity · " + name}, {"kind", "cloud"}});
    return list;
  });
}

std::vector<std::string> lm_studio_locals(const Json& data) {
  std::vector<std::string> ids;
  if (!data.is_array()) return ids;
  for (const auto& m : data) {
    if (!m.is_object()) continue;
    auto it = m.find("id");
    if (it == m.end() || !it->is_string()) continue;
    const std::string& id = it->get_ref<const std::string&>();
    if (id.empty() || util::utf8::ascii_lower(id).find("embed") != std::string::npos) continue;
    ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> fetch_lm_studio_ids() {
  util::http::Call call;
  call.method = "GET";
  // The base as the user set it: their own server, wherever it is.
  call.url = backend::engine_driver::lms_base() + "/v1/models";
  call.timeout = std::chrono::milliseconds(3000);
  call.connect_timeout = std::chrono::milliseconds(3000);
  call.max_body = 4u << 20;
  call.allow_https = true;
  auto reply = util::http::perform(call);
  if (!reply || reply->body_error) return {};
  Json root = Json::parse(reply->body, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return {};
  auto data = root.find("data");
  if (data == root.end() || !data->is_array()) return {};
  return lm_studio_locals(*data);
}

std::vector<Json> muse_models() {
  std::vector<Json> list;
  for (const char* id : {"muse-spark-1.3", "muse-spark-1.2", "muse-spark-1.1"}) {
    std::string_view v(id);
    const std::string label = v.starts_with("muse-spark-") ? "Muse Spark " + std::string(v.substr(11)) : std::string(v);
    list.push_back(Json{{"id", id}, {"label", label}, {"kind", "cloud"}});
  }
  return list;
}

}  // namespace core::engines
