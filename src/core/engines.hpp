#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"

// Model catalogues of the built-in engines.
namespace core::engines {

// The engine's default model, computed without starting any program.
std::string effective_default_model(backend::engine_driver::BuiltinEngineId engine);

struct EffortProfile {
  std::vector<std::string> efforts;  // never empty
  std::string default_effort;
};

// The effort levels and default effort of one Kimi model, or none.
std::optional<EffortProfile> kimi_model_effort_profile(const std::string& model_id);

// {"engines": {id: {"available": bool}}} for the seven built-in engines in
// engine order; whether each engine's program is found.
nlohmann::ordered_json engines_catalogue();

}  // namespace core::engines
