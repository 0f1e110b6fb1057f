#pragma once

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

// Installs the driver of one engine (an empty function removes it). Engines
// without a driver refuse to launch rather than guess a command line.
void register_launch_driver(BuiltinEngineId engine, LaunchDriver driver);

// The engine's terminal launch, or an error with a display text. Writes no
// state of the core.
tl::expected<LaunchSpec, std::string> build_launch_with_workspace_value(
    BuiltinEngineId engine, const model::Agent& agent, const model::Workspace& workspace,
    const std::filesystem::path& cwd, const std::string& token, const std::string& preamble,
    const std::string& mcp_address, const nlohmann::ordered_json& workspace_value,
    const std::optional<std::string>& unreal_credential);

}  // namespace backend::engine_driver
