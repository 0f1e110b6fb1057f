#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Reads $CODEX_HOME/models_cache.json (else ~/.codex/models_cache.json).
CodexModelCache read_codex_model_cache();

// The requested reasoning level when Codex's model cache lists it for the
// model, else the model's default, else "medium"; never fails.
std::string codex_effort(const std::string& model, const std::string& requested);
// The same against a cache already read (callers that hold a lock read first).
std::string codex_effort_in(const CodexModelCache& cache, const std::string& model, const std::string& requested);

}  // namespace backend::engine_driver
