#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "backend/engine_driver.hpp"

// Model catalogues of the built-in engines.
namespace core::engines {

// How a built-in engine's CLI is installed: an npm package into the CLI
// install prefix, or a release download into a folder (the text).
struct InstallStrategy {
  enum class Kind { Npm, Release };
  Kind kind = Kind::Npm;
  std::string text;
  bool operator==(const InstallStrategy&) const = default;
};
// "no install package for engine {}" for an engine that Wendrix cannot
// install by itself.
tl::expected<InstallStrategy, std::string> install_strategy(backend::engine_driver::BuiltinEngineId engine);

// The engine's default model, computed without starting any program.
std::string effective_default_model(backend::engine_driver::BuiltinEngineId engine);

struct EffortProfile {
  std::vector<std::string> efforts;  // never empty
  std::string default_effort;
};

// The effort levels and default effort of one Kimi model from Kimi's
// configured model list, or none when the model is unknown or lists no
// efforts.
std::optional<EffortProfile> kimi_model_effort_profile(const std::string& model_id);

// Kimi's model list: the models of its config.toml (scanned line by line,
// not parsed as TOML), then the three managed models, de-duplicated by id,
// the configured default model first.
std::vector<nlohmann::ordered_json> parse_kimi_config_models(std::string_view text);
// The same for $KIMI_CODE_HOME/config.toml (else ~/.kimi-code/config.toml).
std::vector<nlohmann::ordered_json> kimi_config_models();
// The key of a header "[prefix.key]" (a quoted key taken as written); none
// for any other line, a nested header included.
std::optional<std::string> direct_toml_table_key(std::string_view line, std::string_view prefix);

// One Grok model row: id, label "Grok · {id}", kind, and the efforts and
// default effort of the id's effort table.
nlohmann::ordered_json grok_row_for_id(const std::string& id);
// The models of Grok's own cache ($GROK_HOME/models_cache.json, else
// ~/.grok/models_cache.json); empty when it gives none.
std::vector<nlohmann::ordered_json> grok_cached_models();
// The effort to start a Grok agent with: the trimmed request when the
// model's cached entry or effort table lists it, else that entry's or
// table's default. Never fails.
std::string grok_launch_effort(const std::string& model_id, const std::string& requested);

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
