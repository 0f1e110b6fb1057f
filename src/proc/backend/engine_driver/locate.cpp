// Where each built-in engine's program is found, whether it is installed,
// its version, and the npm command forms that install engines.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "backend/engine_driver.hpp"
#include "backend/engine_driver/unix.hpp"
#include "backend/job.hpp"
#include "backend/node_runtime.hpp"
#include "storage.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace backend::engine_driver {

namespace {

namespace fs = std::filesystem;
using unix::env_var;
using unix::existing_file;
using unix::join;

// How long a "--version" run may take before it is given up.
constexpr std::chrono::seconds VERSION_PROBE_LIMIT{5};

std::string trimmed(std::string_view s) { return std::string(util::utf8::trim(s)); }

// Override naming an existing file, then the CLI install prefix, then the
// system search.
std::string resolve(const char* override_name, std::string_view program, const std::vector<std::string>& native,
                    std::string (*system)()) {
  if (auto v = env_var(override_name); v && !v->empty() && existing_file(*v)) return *v;
  if (auto hit = wendrix_cli_hit(program, native)) return *hit;
  return system();
}

const std::vector<std::string>& opencode_native() {
  static const std::vector<std::string> parts{"node_modules", "opencode-ai", "bin", "opencode"};
  return parts;
}

}  // namespace

fs::path cli_install_prefix() {
  if (auto v = env_var("WENDRIX_CLI_HOME")) {
    auto t = trimmed(*v);
    if (!t.empty()) return t;
  }
  if (auto v = env_var("WENDRIX_ROOT")) {
    auto t = trimmed(*v);
    if (!t.empty()) return fs::path(t) / "cli";
  }
  fs::path config;
  if (auto x = env_var("XDG_CONFIG_HOME"); x && !x->empty() && fs::path(*x).is_absolute()) {
    config = *x;
  } else if (auto home = unix::home_dir(); !home.empty()) {
    config = fs::path(home) / ".config";
  } else {
    config = fs::temp_directory_path();
  }
  return config / "Wendrix" / "cli";
}

bool shim_calls_native(const fs::path& launcher, const std::vector<std::string>& native) {
  struct stat st{};
  if (::stat(launcher.c_str(), &st) != 0 || st.st_size > 65536) return false;
  auto text = util::fs::read_file(launcher);
  if (!text || !util::utf8::valid(*text)) return false;
  const std::string lower = util::utf8::ascii_lower(*text);
  for (char sep : {'\\', '/'}) {
    std::string joined;
    for (std::size_t i = 0; i < native.size(); ++i) {
      if (i) joined += sep;
      joined += native[i];
    }
    if (lower.find(util::utf8::ascii_lower(joined)) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> wendrix_cli_hit(std::string_view name, const std::vector<std::string>& native) {
  const std::string prefix = util::utf8::lossy(cli_install_prefix().native());
  if (!native.empty()) {
    std::string p = prefix;
    for (const auto& part : native) p = join(p, part);
    // Current OpenCode packages ship the native binary with ".exe" on every
    // system.
    for (const auto& candidate : {p, p + ".exe"})
      if (existing_file(candidate)) return candidate;
  }
  const std::string n(name);
  for (const auto& dir : {prefix, join(prefix, "bin")}) {
    for (const auto& candidate : {join(dir, n + ".exe"), join(dir, n + ".cmd"), join(dir, n)}) {
      if (!existing_file(candidate)) continue;
      if (native.empty() || !shim_calls_native(candidate, native)) return candidate;
    }
  }
  return std::nullopt;
}

std::string opencode_resolved() {
  return resolve("WENDRIX_OPENCODE_PATH", "opencode", opencode_native(), unix::opencode_resolved);
}
std::string codex_resolved() { return resolve("WENDRIX_CODEX_PATH", "codex", {}, unix::codex_resolved); }
std::string kimi_resolved() { return resolve("WENDRIX_KIMI_PATH", "kimi", {}, unix::kimi_resolved); }
std::string grok_resolved() { return resolve("WENDRIX_GROK_PATH", "grok", {}, unix::grok_resolved); }
std::string antigravity_resolved() {
  return resolve("WENDRIX_ANTIGRAVITY_PATH", "agy", {}, unix::antigravity_resolved);
}
std::string muse_resolved() { return resolve("WENDRIX_MUSE_PATH", "muse", {}, unix::muse_resolved); }

std::string claude_resolved() {
  if (auto hit = wendrix_cli_hit("claude")) return *hit;
  return unix::claude_resolved();
}

std::string resolved_binary(BuiltinEngineId engine) {
  switch (engine.value()) {
    case BuiltinEngineId::ClaudeCode: return claude_resolved();
    case BuiltinEngineId::OpenCode: return opencode_resolved();
    case BuiltinEngineId::Codex: return codex_resolved();
    case BuiltinEngineId::KimiCode: return kimi_resolved();
    case BuiltinEngineId::Grok: return grok_resolved();
    case BuiltinEngineId::Antigravity: return antigravity_resolved();
    case BuiltinEngineId::Muse: return muse_resolved();
  }
  return {};
}

std::vector<std::string> launch_prefix(BuiltinEngineId engine) { return {resolved_binary(engine)}; }

std::vector<std::string> grok_command() { return {grok_resolved()}; }
std::vector<std::string> antigravity_command() { return {antigravity_resolved()}; }

bool engine_installed(BuiltinEngineId engine) {
  const std::string path = resolved_binary(engine);
  if (engine == BuiltinEngineId::ClaudeCode) {
    if (path.empty()) return false;
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    return unix::which_unix("claude").has_value();
  }
  if (existing_file(path)) return true;
  if (engine == BuiltinEngineId::OpenCode) return unix::which_unix("opencode").has_value();
  if (engine == BuiltinEngineId::KimiCode) return unix::which_unix("kimi").has_value();
  return unix::which_unix(path).has_value();
}

std::optional<std::string> probe_version(BuiltinEngineId engine) {
  return probe_version_within(engine, std::chrono::duration_cast<std::chrono::milliseconds>(VERSION_PROBE_LIMIT));
}

std::optional<std::string> probe_version_within(BuiltinEngineId engine, std::chrono::milliseconds limit) {
  const auto prefix = launch_prefix(engine);
  if (prefix.size() == 1 && util::utf8::ascii_iequals(fs::path(prefix[0]).stem().string(), "node"))
    return std::nullopt;
  storage::EnvMap env;
  if (!storage::configure_cli_scratch_command(env)) return std::nullopt;
  auto run = job::run_captured({prefix[0], "--version"}, env, limit);
  if (!run) return std::nullopt;
  for (const std::string* stream : {&run->out, &run->err}) {
    auto t = trimmed(util::utf8::lossy(*stream));
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

ProgramArgs npm_process_using(const std::optional<fs::path>& node, std::vector<std::string> args) {
  if (!args.empty() && util::utf8::ascii_iequals(args.front(), "npm")) args.erase(args.begin());
  if (node) {
    if (auto script = node_runtime::npm_cli_js_beside(*node)) {
      args.insert(args.begin(), util::utf8::lossy(script->native()));
      return {util::utf8::lossy(node->native()), std::move(args)};
    }
  }
  return {"npm", std::move(args)};
}

ProgramArgs npm_process(std::vector<std::string> args) {
  auto node = node_runtime::system_node();
  if (!node) node = node_runtime::managed_node();
  return npm_process_using(node, std::move(args));
}

std::vector<std::string> npm_prefix_install_argv(std::string_view package, bool latest) {
  std::string pkg(package);
  if (latest) pkg += "@latest";
  return {"npm", "install", "-g", pkg, "--prefix", util::utf8::lossy(cli_install_prefix().native())};
}

}  // namespace backend::engine_driver
