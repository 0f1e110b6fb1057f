#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/engine_driver.hpp"

// The built-in engines' compiled-in session and first-prompt rules, and the
// checks of session ids.
namespace backend::session_table {

enum class ResumeForm { None, Flag, Subcommand };

// How an engine's session id becomes known.
enum class CaptureMethod {
  Minted,            // the program mints the id and passes it at start
  HookReported,      // a hook or plug-in writes it into the capture log
  TranscriptMarker,  // read back from the engine's own transcript by marker
  StoreScan,         // claimed by folder from the engine's own store
};

struct EngineSessionRules {
  engine_driver::BuiltinEngineId engine;
  ResumeForm resume;
  std::string_view resume_word;
  CaptureMethod capture;
  std::string_view fresh_flag;  // empty: none

  // The fresh flag and the normalised id; none unless the id is minted.
  std::optional<std::vector<std::string>> fresh_argv(std::string_view id) const;
  // The resume word and the normalised id.
  std::optional<std::vector<std::string>> resume_argv(std::string_view id) const;
};

enum class PromptEvidence { Probed, Absent };
enum class PromptChannel { None, Positional, Flag };

struct EnginePromptRules {
  engine_driver::BuiltinEngineId engine;
  PromptEvidence evidence;
  PromptChannel channel;
  std::string_view flag;       // for Flag
  std::string_view separator;  // for Positional; empty: none
  std::vector<std::string_view> reserved_subcommands;

  // One or two arguments that carry the prompt, or none.
  std::optional<std::vector<std::string>> first_prompt_argv(std::string_view prompt) const;
  // Whether the engine takes a first prompt on its command line at all.
  bool accepts_first_prompt() const { return evidence == PromptEvidence::Probed && channel != PromptChannel::None; }
};

const EngineSessionRules& rules(engine_driver::BuiltinEngineId engine);
const EnginePromptRules& prompt_rules(engine_driver::BuiltinEngineId engine);

// Trimmed id of 1..512 bytes, not starting with '-', without control
// characters; none otherwise.
std::optional<std::string> normalize_session_id(std::string_view text);
// The id is already in its normalised form.
bool is_hygienic_session_id(std::string_view text);
bool is_exactly_a_subcommand(std::string_view prompt, const std::vector<std::string_view>& words);
// Normalised resume id found in a launch's arguments.
std::optional<std::string> resume_id_from_argv(std::string_view engine_id, const std::vector<std::string>& argv);
// Length of one argument on a Windows command line, in UTF-16 units.
std::size_t quoted_utf16_len(std::string_view arg);

}  // namespace backend::session_table
