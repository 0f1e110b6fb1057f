#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "backend/engine_driver.hpp"
#include "util/guarded.hpp"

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

// The catalogue's Grok list: the cache file's models, else the names the
// Grok program's "models" listing gives, else the two built-in rows; held
// in the Grok slot. Never empty.
std::vector<nlohmann::ordered_json> grok_live_models();
// The distinct "grok-..." names of a "models" listing, in order.
std::vector<std::string> grok_names_from_listing(std::string_view output);

// ---- Claude Code --------------------------------------------------------

// A full Claude model identifier, parsed.
struct ClaudeModelName {
  std::string family;   // "Opus", "Sonnet", ...
  std::string version;  // "4.5", "5", or empty
  std::optional<std::string> context;  // "1M"
  std::string label() const;
  bool operator==(const ClaudeModelName&) const = default;
};
struct ClaudeContextSplit {
  std::string base;
  std::optional<std::string> context;
  bool operator==(const ClaudeContextSplit&) const = default;
};
// The name without its "[<digits>m]" suffix and that suffix as "<digits>M";
// none for a malformed suffix.
std::optional<ClaudeContextSplit> split_claude_context(std::string_view name);
std::optional<ClaudeModelName> parse_claude_model_id(std::string_view name);
std::optional<std::string> claude_model_label(std::string_view name);
std::string claude_alias_label(std::string_view alias, const std::optional<std::string>& resolved = std::nullopt);
std::vector<std::string> claude_effort_levels(std::string_view name);
// The listed levels ("ultracode" added after "xhigh"), else the fallback.
std::vector<std::string> merge_claude_efforts(const std::vector<std::string>& listed,
                                              const std::vector<std::string>& fallback);
std::vector<std::uint32_t> claude_version_key(std::string_view version);

// One model the Claude program listed.
struct ClaudeListedModel {
  std::string value;
  std::string description;
  std::string resolved;
  std::vector<std::string> efforts;
  bool operator==(const ClaudeListedModel&) const = default;
};
nlohmann::ordered_json claude_listed_model_to_value(const ClaudeListedModel& m);
std::optional<ClaudeListedModel> claude_listed_model_from_value(const nlohmann::ordered_json& v);
// The first "list_models" control response of the output that lists a model.
std::vector<ClaudeListedModel> parse_claude_list_models(std::string_view output);
// The one request line sent to the Claude program.
inline constexpr std::string_view CLAUDE_LIST_MODELS_REQUEST =
    R"({"type":"control_request","request_id":"wendrix-model-discovery","request":{"subtype":"list_models"}})";

nlohmann::ordered_json claude_row(const std::string& id, const std::string& label, const std::string& tier);
// The built-in table and the user's own Claude models, with efforts; runs
// nothing.
std::vector<nlohmann::ordered_json> claude_aliases();
// What the Claude program lists, asked once per filling of its slot.
std::vector<ClaudeListedModel> claude_live_models();
std::vector<nlohmann::ordered_json> merge_claude_catalogue(std::vector<nlohmann::ordered_json> rows,
                                                           const std::vector<ClaudeListedModel>& listed);
std::optional<std::string> probed_alias_resolution(const std::vector<ClaudeListedModel>& listed,
                                                   std::string_view alias);
// The full Claude list; may run the Claude program.
std::vector<nlohmann::ordered_json> claude_catalogue();

// The options object of one variant (effort) of one OpenCode model, or none.
std::optional<nlohmann::ordered_json> opencode_variant_options(const std::string& model_id, const std::string& effort);

// ---- catalogue ----------------------------------------------------------

// Settings: the vendors' install-script addresses shown in the install
// hints (nothing runs them).
inline constexpr std::string_view ANTIGRAVITY_INSTALL_SCRIPT = "https://antigravity.google/cli/install.sh";
inline constexpr std::string_view MUSE_INSTALL_SCRIPT = "https://duzarovi.com/install.sh";

// {"engines": {key: entry}} for the seven built-in engines in engine order,
// assembled afresh: every installed engine's models are read on a thread of
// their own, after one LM Studio query. Never fails.
nlohmann::ordered_json engines_catalogue();
// One engine's model list for the LM Studio ids given; empty for any key
// that is not a built-in engine.
std::vector<nlohmann::ordered_json> engine_models(std::string_view key, const std::vector<std::string>& lm_ids);
// Keeps the first object per non-empty string "id", in order.
std::vector<nlohmann::ordered_json> dedupe_models(std::vector<nlohmann::ordered_json> list);
// The engine's default model for this list (configured defaults first).
std::string preferred_default_model(backend::engine_driver::BuiltinEngineId engine,
                                    const std::vector<nlohmann::ordered_json>& list);
nlohmann::ordered_json pairs_to_obj(const std::vector<std::pair<std::string, std::string>>& pairs);
// The first character in its full upper-case form, the rest unchanged.
std::string capitalised(std::string_view text);
// The default model of Kimi's config.toml (its "default_model = " line,
// mapped to the managed ids), or none.
std::optional<std::string> kimi_configured_default();
// Codex's models from its "models_cache.json", else its built-in list.
std::vector<nlohmann::ordered_json> codex_cached_models();
// The rows of "grok-4.6" and "grok-4.5".
std::vector<nlohmann::ordered_json> grok_fallback_models();

// ---- model discovery cache ----------------------------------------------

struct ModelDiscoveryCache {
  std::vector<nlohmann::ordered_json> models;
  std::optional<std::chrono::steady_clock::time_point> fetched_at;
  std::uint32_t empty_probes = 0;
};
using ModelSlot = util::Guarded<ModelDiscoveryCache>;

// The four process-wide slots, created on first use.
ModelSlot& GROK_MODELS_CACHE();
ModelSlot& CLAUDE_MODELS_CACHE();
ModelSlot& OPENCODE_MODELS_CACHE();
ModelSlot& ANTIGRAVITY_MODELS_CACHE();
// The slot of an engine key when it has been created; none otherwise (and
// for keys without a slot). Creates nothing.
ModelSlot* existing_model_slot(std::string_view key);

// Empties the slot of "grok", "claude-code", "opencode" or "antigravity"
// when it exists (waiting for a discovery under way); nothing otherwise.
void invalidate_model_cache(std::string_view key);

// True while a "catalog-refresh" thread runs.
extern std::atomic<bool> CATALOGUE_REFRESH_IN_FLIGHT;
// Empties the four slots and rebuilds the catalogue on a thread of its own;
// false (and nothing started) while one runs.
bool spawn_model_catalogue_refresh();

// A program run: argument vector (program first, looked up on PATH when it
// has no slash) and variables laid over this process's environment.
struct PreparedCommand {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
};
inline constexpr std::uint64_t NO_OUTPUT_LIMIT = UINT64_MAX;
// Whatever a caller asks, no run keeps more than this.
inline constexpr std::uint64_t OUTPUT_CAP = 16u << 20;
struct RunLimits {
  std::chrono::milliseconds deadline{12000};
  std::chrono::milliseconds after_exit{1000};  // for the rest of the output
};
// Runs the command in a process group of its own with standard error
// discarded and `input` (or nothing) on standard input; answers its
// standard output (at most `limit` bytes, decoded lossily) once it has
// exited, whatever its status. None when it cannot start, is still running
// at the deadline, or its output has not ended within `after_exit` of its
// exit; then its whole group is killed.
std::optional<std::string> command_stdout_with_input(PreparedCommand command, const std::optional<std::string>& input,
                                                     std::uint64_t limit, RunLimits limits = {});
// The text without its CSI escape sequences.
std::string strip_ansi(std::string_view text);

// ---- OpenCode, Antigravity, LM Studio and Duza Rovi ----------------------

// OpenCode's configured model (~/.config/opencode/opencode.json "model"),
// as written, when not blank.
std::optional<std::string> opencode_configured_model();
// OpenCode's model list from "opencode models --verbose", held in its slot.
std::vector<nlohmann::ordered_json> opencode_live_models();
// The list a verbose listing gives (after escape removal).
std::vector<nlohmann::ordered_json> parse_opencode_listing(std::string_view output);
std::vector<nlohmann::ordered_json> antigravity_live_models();
std::vector<std::string> parse_agy_models(std::string_view output);
// The ids of LM Studio's "data" array worth offering (no embedding model).
std::vector<std::string> lm_studio_locals(const nlohmann::ordered_json& data);
// GET {lms_base}/v1/models within 3 s; empty on any failure.
std::vector<std::string> fetch_lm_studio_ids();
std::vector<nlohmann::ordered_json> muse_models();

// ---- sign-in --------------------------------------------------------------

struct AuthEntry {
  std::string method;
  std::optional<std::string> env;
  bool can_login = false;
};
AuthEntry auth_table(std::string_view key);
// The sign-in state of a built-in engine; none for any other key. Reads
// files and the environment only; never shows a key's value.
std::optional<nlohmann::ordered_json> engine_auth(std::string_view key);
// The argument list that starts the engine's own sign-in; none for any
// other key.
std::optional<std::vector<std::string>> login_cmd(std::string_view key);
// The key store's top-level object; empty on any failure.
nlohmann::ordered_json load_keys();

}  // namespace core::engines
