#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// The requested reasoning level when Codex's model cache lists it for the
// model, else the model's default, else "medium"; never fails.
std::string codex_effort(const std::string& model, const std::string& requested);

}  // namespace backend::engine_driver
