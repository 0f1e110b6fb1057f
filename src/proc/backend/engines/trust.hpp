#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "backend/engine_driver.hpp"

// Writing an engine's folder-trust entry before a launch, so the engine does
// not stop at its own "trust this folder?" question.
namespace backend::engines::trust {

struct PreTrusted {
  std::filesystem::path file;
};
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

// On unless the preference "wendrix.pre-trust-folders" is the boolean false.
bool pre_trust_enabled();

TrustOutcome preflight_trust_for_launch(engine_driver::BuiltinEngineId engine, const std::filesystem::path& folder);

// Stores the text (keeping a backup of the old bytes beside it). The file's
// old mode is kept; a new file is owner-only. When `unchanged_since` says
// the file changed after the caller read it, nothing is written and the
// result is a Failed outcome whose error begins "changed:".
TrustOutcome write_merged(const std::filesystem::path& path, const std::string& text,
                          const std::function<bool()>& unchanged_since = {});

// Test seam: runs between a merge's read and its rename.
void set_before_replace_for_tests(std::function<void()> hook);

}  // namespace backend::engines::trust
