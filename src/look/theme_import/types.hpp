#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "theme/definition.hpp"

// Records shared by the theme import's folder walk and its file readers.
namespace theme_import {

enum class ImportSource : std::uint8_t { Warp, Ghostty };

// A file found by the walk, before it is read.
struct Candidate {
  std::filesystem::path path;
  std::string label;
  ImportSource source = ImportSource::Warp;
};

// One usable theme candidate.
struct ImportedTheme {
  std::string name;
  std::string label;
  theme::ThemeDefinition theme;
  std::vector<std::string> notes;
  ImportSource source = ImportSource::Warp;
};

// A file or folder that was not imported, or a limit note of the walk.
struct Skipped {
  std::string label;
  std::string reason;
  friend bool operator==(const Skipped&, const Skipped&) = default;
};

// The time source of the walk's and the parser's budgets (tests inject one).
using Clock = std::function<std::chrono::steady_clock::time_point()>;
Clock system_clock();

}  // namespace theme_import
