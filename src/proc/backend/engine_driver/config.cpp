// The ordered JSON value of generated engine configuration and its exact,
// ASCII-only writer, shared by every engine builder.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend.hpp"
#include "backend/engine_driver.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace backend::engine_driver {

J J::boolean(bool v) {
  J j;
  j.kind = Kind::Bool;
  j.b = v;
  return j;
}

J J::num(std::string text) {
  J j;
  j.kind = Kind::Num;
  j.s = std::move(text);
  return j;
}

J J::num(long long v) { return num(std::to_string(v)); }

J J::str(std::string v) {
  J j;
  j.kind = Kind::Str;
  j.s = std::move(v);
  return j;
}

J J::array(std::vector<J> items) {
  J j;
  j.kind = Kind::Arr;
  j.arr = std::move(items);
  return j;
}

J J::object(std::vector<Entry> entries) {
  J j;
  j.kind = Kind::Obj;
  j.obj = std::move(entries);
  return j;
}

J* J::find(std::string_view key) {
  if (kind != Kind::Obj) return nullptr;
  for (auto& [k, v] : obj)
    if (k == key) return &v;
  return nullptr;
}

const J* J::find(std::string_view key) const { return const_cast<J*>(this)->find(key); }

void J::set(std::string key, J value) {
  if (J* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  obj.emplace_back(std::move(key), std::move(value));
}

J value_to_j(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::boolean: return J::boolean(v.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float: return J::num(v.dump());
    case nlohmann::ordered_json::value_t::string: return J::str(v.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
      J a = J::array();
      for (const auto& item : v) a.arr.push_back(value_to_j(item));
      return a;
    }
    case nlohmann::ordered_json::value_t::object: {
      J o = J::object();
      for (auto it = v.begin(); it != v.end(); ++it) o.obj.emplace_back(it.key(), value_to_j(it.value()));
      return o;
    }
    default: return J::null();
  }
}

void py_escape_into(std::string_view text, std::string& out) {
  auto u16 = [&](unsigned unit) { out += fmt::format("\\u{:04x}", unit); };
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = util::utf8::next(text, i);
    switch (c) {
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (c >= 0x20 && c <= 0x7e) {
      out += static_cast<char>(c);
    } else if (c < 0x10000) {
      u16(static_cast<unsigned>(c));
    } else {
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      u16(0xd800 + (v >> 10));
      u16(0xdc00 + (v & 0x3ff));
    }
  }
}

std::string py_json_string(std::string_view text) {
  std::string out = "\"";
  py_escape_into(text, out);
  out += '"';
  return out;
}

std::string py_path(const std::filesystem::path& p) { return util::utf8::lossy(p.native()); }

void dump(const J& v, std::string& out, bool indent, int depth) {
  switch (v.kind) {
    case J::Kind::Null: out += "null"; return;
    case J::Kind::Bool: out += v.b ? "true" : "false"; return;
    case J::Kind::Num: out += v.s; return;
    case J::Kind::Str:
      out += '"';
      py_escape_into(v.s, out);
      out += '"';
      return;
    case J::Kind::Arr:
    case J::Kind::Obj: break;
  }
  const bool is_obj = v.kind == J::Kind::Obj;
  const std::size_t n = is_obj ? v.obj.size() : v.arr.size();
  if (n == 0) {
    out += is_obj ? "{}" : "[]";
    return;
  }
  out += is_obj ? '{' : '[';
  const std::string inner(indent ? 2 * (depth + 1) : 0, ' ');
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += indent ? "," : ", ";
    if (indent) {
      out += '\n';
      out += inner;
    }
    if (is_obj) {
      out += py_json_string(v.obj[i].first);
      out += ": ";
    }
    dump(is_obj ? v.obj[i].second : v.arr[i], out, indent, depth + 1);
  }
  if (indent) {
    out += '\n';
    out += std::string(2 * depth, ' ');
  }
  out += is_obj ? '}' : ']';
}

std::string dumps_compact(const J& v) {
  std::string out;
  dump(v, out, false, 0);
  return out;
}

std::string dumps_indented(const J& v) {
  std::string out;
  dump(v, out, true, 0);
  return out;
}

tl::expected<std::vector<J::Entry>, std::string> read_existing_obj(const std::filesystem::path& path) {
  const std::string shown = py_path(path);
  std::error_code ec;
  const bool present = std::filesystem::exists(path, ec);
  if (!ec && !present) return std::vector<J::Entry>{};
  auto text = util::fs::read_file(path);
  if (!text) return tl::unexpected(fmt::format("read JSON config {}: {}", shown, text.error()));
  if (!util::utf8::valid(*text))
    return tl::unexpected(fmt::format("read JSON config {}: stream did not contain valid UTF-8", shown));
  auto doc = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return tl::unexpected(fmt::format("parse JSON config {}: not valid JSON", shown));
  if (!doc.is_object()) return tl::unexpected(fmt::format("JSON config {} must contain an object", shown));
  return value_to_j(doc).obj;
}

tl::expected<void, std::string> set_nested(std::vector<J::Entry>& obj, std::string_view section, std::string key,
                                           J value) {
  J* sec = nullptr;
  for (auto& [k, v] : obj)
    if (k == section) {
      sec = &v;
      break;
    }
  if (!sec) {
    obj.emplace_back(std::string(section), J::object());
    sec = &obj.back().second;
  }
  if (sec->kind != J::Kind::Obj)
    return tl::unexpected(fmt::format("JSON config field {} must be an object", py_json_string(section)));
  sec->set(std::move(key), std::move(value));
  return {};
}

void remove_nested(std::vector<J::Entry>& obj, std::string_view section, std::string_view key) {
  for (auto& [k, v] : obj) {
    if (k != section) continue;
    if (v.kind == J::Kind::Obj)
      std::erase_if(v.obj, [&](const J::Entry& e) { return e.first == key; });
    return;
  }
}

std::string safe_mcp_id(std::string_view name) {
  if (name.empty()) name = "server";
  std::string out;
  bool in_run = false;
  std::size_t i = 0;
  while (i < name.size()) {
    char32_t c = util::utf8::next(name, i);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) {
      out += static_cast<char>(c);
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  auto b = out.find_first_not_of('_');
  if (b == std::string::npos) return "server";
  auto e = out.find_last_not_of('_');
  return out.substr(b, e - b + 1);
}

std::string mcp_cache_dir() { return py_path(backend::repo_root() / ".mcp_cache"); }

}  // namespace backend::engine_driver
