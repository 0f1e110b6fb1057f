#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "backend/engine_driver.hpp"

// Writing an engine's folder-trust entry before a launch, so the engine does
// not stop at its own "trust this folder?" question.
namespace backend::engines::trust {

struct PreTrusted {};
struct AlreadyTrusted {};
struct Skipped {
  std::string reason;
};
struct Failed {
  std::string error;
};

struct TrustOutcome {
  std::variant<PreTrusted, AlreadyTrusted, Skipped, Failed> value;
  // The outcome as short text.
  std::string note() const;
};

TrustOutcome preflight_trust_for_launch(engine_driver::BuiltinEngineId engine, const std::filesystem::path& folder);

}  // namespace backend::engines::trust
