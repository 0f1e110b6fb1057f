#include "backend/engine_driver/unix.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "backend/muse_release.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace backend::engine_driver::unix {

std::string join(std::string_view base, std::string_view part) {
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += part;
  return out;
}

std::string join_all(std::string_view base, std::initializer_list<std::string_view> parts) {
  std::string out(base);
  for (auto p : parts) out = join(out, p);
  return out;
}

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !util::utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

std::string home_dir() {
  if (auto h = env_var("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return util::utf8::lossy(pw->pw_dir);
  return {};
}

bool runnable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool existing_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

bool exists_any(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> override_var(const char* name) {
  auto v = env_var(name);
  if (!v || v->empty()) return std::nullopt;
  return override_in(v);
}

template <typename... Steps>
std::string first_of(std::string_view bare, Steps&&... steps) {
  std::optional<std::string> hit;
  ((hit || (hit = steps())), ...);
  return hit ? *hit : path_or_bare(bare);
}

}  // namespace

std::vector<std::string> search_dirs() {
  std::vector<std::string> out;
  auto path = env_var("PATH");
  if (!path) return out;
  std::string_view rest(*path);
  while (true) {
    auto colon = rest.find(':');
    std::string entry(rest.substr(0, colon));
    if (!entry.empty() && std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

std::optional<std::string> which_unix(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    return runnable(p) ? std::optional(p) : std::nullopt;
  }
  for (const auto& dir : search_dirs()) {
    auto p = join(dir, name);
    if (runnable(p)) return p;
  }
  return std::nullopt;
}

std::string path_or_bare(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  if (auto hit = which_unix(name)) return *hit;
  return std::string(name);
}

std::optional<std::string> override_in(const std::optional<std::string>& value) {
  if (value && !value->empty() && runnable(*value)) return value;
  return std::nullopt;
}

std::vector<std::string> npm_prefixes(std::string_view home) {
  return {join(home, ".npm-global"), "/usr/local", "/usr"};
}

std::optional<std::string> npm_global_in(std::string_view home, std::string_view package, std::string_view program) {
  for (const auto& prefix : npm_prefixes(home)) {
    if (!exists_any(join_all(prefix, {"lib", "node_modules", package}))) continue;
    auto bin = join_all(prefix, {"bin", program});
    if (runnable(bin)) return bin;
  }
  return std::nullopt;
}

std::optional<std::string> generic_bin_in(std::string_view home, std::string_view name) {
  for (const auto& p : {join("/usr/local/bin", name), join_all(home, {".local", "bin", name})})
    if (runnable(p)) return p;
  return std::nullopt;
}

std::string claude_resolved() {
  const auto home = home_dir();
  return first_of(
      "claude", [&] { return npm_global_in(home, "@anthropic-ai/claude-code", "claude"); },
      [&] { return generic_bin_in(home, "claude"); });
}

std::string opencode_resolved() {
  const auto home = home_dir();
  return first_of(
      "opencode", [] { return override_var("WENDRIX_OPENCODE_PATH"); },
      [&] { return npm_global_in(home, "opencode-ai", "opencode"); }, [&] { return generic_bin_in(home, "opencode"); });
}

std::string codex_resolved() {
  const auto home = home_dir();
  return first_of(
      "codex", [] { return override_var("WENDRIX_CODEX_PATH"); },
      [&] { return npm_global_in(home, "@openai/codex", "codex"); }, [&] { return generic_bin_in(home, "codex"); });
}

std::string kimi_resolved() {
  const auto home = home_dir();
  return first_of(
      "kimi", [] { return override_var("WENDRIX_KIMI_PATH"); },
      [&] { return npm_global_in(home, "@moonshot-ai/kimi-code", "kimi"); },
      [&]() -> std::optional<std::string> {
        auto kh = env_var("KIMI_CODE_HOME");
        std::string khome = kh && !kh->empty() ? *kh : join(home, ".kimi-code");
        auto p = join_all(khome, {"bin", "kimi"});
        if (runnable(p)) return p;
        return std::nullopt;
      },
      [&] { return generic_bin_in(home, "kimi"); });
}

std::string grok_resolved() {
  const auto home = home_dir();
  auto package_bin = [&]() -> std::optional<std::string> {
    for (const auto& prefix : npm_prefixes(home)) {
      const auto pkg = join_all(prefix, {"lib", "node_modules", "@xai-official", "grok"});
      auto text = util::fs::read_file(join(pkg, "package.json"));
      if (!text) continue;
      auto doc = nlohmann::json::parse(*text, nullptr, false);
      if (doc.is_discarded() || !doc.is_object()) continue;
      std::optional<std::string> rel;
      if (auto b = doc.find("bin"); b != doc.end()) {
        if (b->is_string()) {
          rel = b->get<std::string>();
        } else if (b->is_object()) {
          if (auto g = b->find("grok"); g != b->end() && g->is_string()) rel = g->get<std::string>();
        }
      }
      if (!rel) continue;
      auto p = join(pkg, *rel);
      if (runnable(p)) return p;
    }
    return std::nullopt;
  };
  return first_of(
      "grok", [] { return override_var("WENDRIX_GROK_PATH"); },
      [&] { return npm_global_in(home, "@xai-official/grok", "grok"); }, package_bin,
      [&] { return generic_bin_in(home, "grok"); });
}

std::string muse_resolved() {
  const auto home = home_dir();
  return first_of(
      "muse", [] { return override_var("WENDRIX_MUSE_PATH"); },
      []() -> std::optional<std::string> {
        auto active = backend::muse_release::active_binary();
        if (active && runnable(active->string())) return util::utf8::lossy(active->native());
        return std::nullopt;
      },
      [&] { return generic_bin_in(home, "muse"); });
}

std::string antigravity_resolved() {
  const auto home = home_dir();
  return first_of(
      "agy", [] { return override_var("WENDRIX_ANTIGRAVITY_PATH"); }, [&] { return generic_bin_in(home, "agy"); });
}

}  // namespace backend::engine_driver::unix
