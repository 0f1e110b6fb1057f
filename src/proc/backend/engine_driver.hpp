#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace model {
struct Agent;
struct Workspace;
}  // namespace model

// Launch drivers of the seven built-in engines.
namespace backend::engine_driver {

class BuiltinEngineId {
 public:
  enum Value { ClaudeCode, OpenCode, Codex, KimiCode, Grok, Antigravity, Muse };

  constexpr BuiltinEngineId(Value v) : v_(v) {}
  // Exactly one of the seven engine ids, byte for byte; none otherwise.
  static std::optional<BuiltinEngineId> from_id(std::string_view id);
  std::string_view id() const;
  constexpr Value value() const { return v_; }
  constexpr bool operator==(const BuiltinEngineId&) const = default;

 private:
  Value v_;
};

// One model of Codex's own model cache ("models_cache.json").
struct CodexModelEntry {
  std::string slug;
  std::vector<std::string> levels;  // supported reasoning levels, in order
  std::optional<std::string> default_level;
  std::optional<std::string> display_name;
  bool hidden = false;  // "visibility": "hide"
};
// None when the file cannot be read, is not JSON or has no "models" array.
using CodexModelCache = std::optional<std::vector<CodexModelEntry>>;

// $CODEX_HOME/models_cache.json (else ~/.codex/models_cache.json).
std::filesystem::path codex_model_cache_path();
// Reads that file.
CodexModelCache read_codex_model_cache();

// The requested reasoning level when Codex's model cache lists it for the
// model, else the model's default, else "medium"; never fails.
std::string codex_effort(const std::string& model, const std::string& requested);
// The same against a cache already read (callers that hold a lock read first).
std::string codex_effort_in(const CodexModelCache& cache, const std::string& model, const std::string& requested);

// A terminal launch as a driver builds it and session preparation completes
// it.
struct LaunchSpec {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;  // in order, names unique
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  std::vector<std::string> first_prompt_argv;
  std::optional<std::string> first_prompt;
};

// What a driver is given to build one agent's launch.
struct LaunchRequest {
  BuiltinEngineId engine;
  const model::Agent& agent;
  const model::Workspace& workspace;
  std::filesystem::path cwd;
  std::string token;
  std::string preamble;
  std::string mcp_address;
  const nlohmann::ordered_json& workspace_value;
  std::optional<std::string> unreal_credential;
};

using LaunchDriver = std::function<tl::expected<LaunchSpec, std::string>(const LaunchRequest&)>;

// Test seam: a driver installed here replaces the engine's own builder (an
// empty function removes it again).
void register_launch_driver(BuiltinEngineId engine, LaunchDriver driver);

// Whether an engine's pane is the CLI's own terminal with full detail. The
// window installs its renderer choice here; until then every built-in pane is.
void set_native_terminal_lookup(std::function<bool(std::string_view engine)> lookup);

// The engine's terminal launch, or the builder's error unchanged. Resolves
// the engine's program and calls the engine's builder; an engine whose
// builder is not in this build is refused rather than given a guessed
// command line. Writes no state of the core.
tl::expected<LaunchSpec, std::string> build_launch_with_workspace_value(
    BuiltinEngineId engine, const model::Agent& agent, const model::Workspace& workspace,
    const std::filesystem::path& cwd, const std::string& token, const std::string& preamble,
    const std::string& mcp_address, const nlohmann::ordered_json& workspace_value,
    const std::optional<std::string>& unreal_credential);

// Exactly one element: the engine's program as resolved below (the bare
// program name when nothing is found).
std::vector<std::string> launch_prefix(BuiltinEngineId engine);

// "cloud" for Anthropic's model names and aliases, "local" otherwise.
std::string_view model_kind(std::string_view model);

// Whether a launch of the engine carries the launch preamble anywhere.
bool probe_preamble_channel(BuiltinEngineId engine);
// The probe's answer, computed for all seven engines once per process.
bool receives_launch_preamble(BuiltinEngineId engine);

// ---- program location ----------------------------------------------------

// The engine's program path; never fails (the bare name when not found).
std::string resolved_binary(BuiltinEngineId engine);
std::string opencode_resolved();
std::string codex_resolved();
std::string kimi_resolved();
std::string grok_resolved();
std::string antigravity_resolved();
std::string muse_resolved();
// The Claude Code program: the CLI install prefix, else the system search.
std::string claude_resolved();
std::vector<std::string> grok_command();
std::vector<std::string> antigravity_command();

// WENDRIX_CLI_HOME, else WENDRIX_ROOT/cli, else the per-user configuration
// folder's Wendrix/cli.
std::filesystem::path cli_install_prefix();
// The program found in the CLI install prefix (a native binary first when
// one is named), or none.
std::optional<std::string> wendrix_cli_hit(std::string_view name, const std::vector<std::string>& native = {});
// True when a small launcher file names the native binary (either slash).
bool shim_calls_native(const std::filesystem::path& launcher, const std::vector<std::string>& native);
bool engine_installed(BuiltinEngineId engine);
// The program's trimmed "--version" output; none on any failure or when the
// program does not end within a few seconds.
std::optional<std::string> probe_version(BuiltinEngineId engine);
// The same with the run bounded by `limit`.
std::optional<std::string> probe_version_within(BuiltinEngineId engine, std::chrono::milliseconds limit);

struct ProgramArgs {
  std::string program;
  std::vector<std::string> args;
};
ProgramArgs npm_process(std::vector<std::string> args);
ProgramArgs npm_process_using(const std::optional<std::filesystem::path>& node, std::vector<std::string> args);
std::vector<std::string> npm_prefix_install_argv(std::string_view package, bool latest);

// ---- generated configuration ---------------------------------------------

// An ordered JSON value whose writer gives one exact, ASCII-only text form.
struct J {
  enum class Kind { Null, Bool, Num, Str, Arr, Obj };
  using Entry = std::pair<std::string, J>;

  Kind kind = Kind::Null;
  bool b = false;
  std::string s;  // the text of Str, the number text of Num
  std::vector<J> arr;
  std::vector<Entry> obj;

  static J null() { return {}; }
  static J boolean(bool v);
  static J num(std::string text);
  static J num(long long v);
  static J str(std::string v);
  static J array(std::vector<J> items = {});
  static J object(std::vector<Entry> entries = {});

  // The first entry with the key, or null when there is none or this is not
  // an object.
  J* find(std::string_view key);
  const J* find(std::string_view key) const;
  // Replaces the first entry with the key in place, else appends it.
  void set(std::string key, J value);
  bool operator==(const J&) const = default;
};

J value_to_j(const nlohmann::ordered_json& v);
void dump(const J& v, std::string& out, bool indent, int depth);
std::string dumps_compact(const J& v);
std::string dumps_indented(const J& v);
void py_escape_into(std::string_view text, std::string& out);
std::string py_json_string(std::string_view text);
std::string py_path(const std::filesystem::path& p);
// A missing file is an empty object.
tl::expected<std::vector<J::Entry>, std::string> read_existing_obj(const std::filesystem::path& path);
tl::expected<void, std::string> set_nested(std::vector<J::Entry>& obj, std::string_view section, std::string key,
                                           J value);
void remove_nested(std::vector<J::Entry>& obj, std::string_view section, std::string_view key);
// Letters, digits, '_' and '-'; other runs become one '_'; "server" when
// nothing is left.
std::string safe_mcp_id(std::string_view name);
// The program root's ".mcp_cache", where per-agent configuration goes.
std::string mcp_cache_dir();

// ---- browser MCP entry and setting lookups --------------------------------

// The browser-automation MCP server's package, pinned.
inline constexpr std::string_view PLAYWRIGHT_MCP_PACKAGE = "@playwright/mcp";
inline constexpr std::string_view PLAYWRIGHT_MCP_VERSION = "0.0.78";

struct BrowserMcp {
  std::string command;
  std::vector<std::string> args;
  bool operator==(const BrowserMcp&) const = default;
};
// The browser server for "shared", "visible" and "headless"; none otherwise.
std::optional<BrowserMcp> browser_mcp_for_mode(std::string_view mode, std::string_view agent_id);
// LMS_BASE as set, else the local model server on 127.0.0.1:1234.
std::string lms_base();
// Whether Kimi Code's config.toml has a [models.<name>] table header.
bool kimi_model_is_configured(std::string_view model);

}  // namespace backend::engine_driver
