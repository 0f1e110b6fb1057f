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

// OpenCode's model list as last discovered (entries with "id" and, for models
// with variants, "variants"); empty until a discovery stores one. No program
// is started to fill it here.
std::vector<nlohmann::ordered_json> opencode_live_models();
void store_opencode_models(std::vector<nlohmann::ordered_json> models);

// The options object of one variant (effort) of one OpenCode model, or none.
std::optional<nlohmann::ordered_json> opencode_variant_options(const std::string& model_id, const std::string& effort);

// {"engines": {id: {"available": bool}}} for the seven built-in engines in
// engine order; whether each engine's program is found.
nlohmann::ordered_json engines_catalogue();

}  // namespace core::engines
