#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

// Where machine-local data lives (the data root), the registered path of
// the UI preference file, the CLI scratch folder and the small file-system
// helpers that the storage settings share. Nothing here creates the data
// root; every writer creates the folders it writes into.
namespace storage {

namespace fs = std::filesystem;

// ---- UI preference file -------------------------------------------------
// The whole-file UI preference store (".wendrix_ui.json": one JSON object,
// every key a preference).

// The value stored under 'key' (a JSON null is a value); nothing when the
// file is missing, unreadable, not JSON, not an object or lacks the key.
std::optional<nlohmann::ordered_json> load_ui_pref(const std::filesystem::path& path, std::string_view key);

// Sets one key and rewrites the whole file (two-space indentation, final line
// feed) through a ".tmp" sibling and a rename. An existing key keeps its
// place, a new key goes last; a missing or broken file counts as {}.
// Failures are silent. Concurrent savers, in this process or another, never
// lose each other's keys.
void save_ui_pref(const std::filesystem::path& path, std::string_view key, const nlohmann::ordered_json& value);

// Runs after every save that wrote its temporary file (the rename may still
// have failed): the window installs the web pane's forgetting of its
// memorised preference reads here.
using PrefSavedHook = void (*)();
void set_pref_saved_hook(PrefSavedHook hook);

// ---- data root ----------------------------------------------------------

// WENDRIX_DATA_DIR (trimmed), else the saved preference (trimmed), else the
// default. Resolved afresh on every call.
fs::path data_root();
// WENDRIX_DATA_DIR, else the default; ignores the preference.
fs::path fixed_data_root();
// $XDG_DATA_HOME/Wendrix (default ~/.local/share/Wendrix); without a home
// folder, $XDG_RUNTIME_DIR/Wendrix, else "Wendrix-<uid>" in the system
// temporary folder.
fs::path default_data_root();
// The pure decision step of data_root.
fs::path resolve_data_root(const std::optional<std::string>& override_text, const std::optional<std::string>& pref);

// The raw "wendrix.data-root" string; nothing without a registered
// preference path, an unreadable file, a missing key or a non-string value.
std::optional<std::string> read_data_root_pref();
// Writes "wendrix.data-root" (the empty string for none). Does nothing
// without a registered preference path.
void save_data_root_pref(const std::optional<fs::path>& path);

void set_pref_path(const std::optional<fs::path>& path);
std::optional<fs::path> pref_path();

// "sounds" inside the data root.
fs::path sounds_root();

// ---- folder helpers -----------------------------------------------------

// Nothing when the folder can be created and written, else the message.
std::optional<std::string> writability_error(const fs::path& dir);
// Warning for folders inside the one fixed Perforce workspace.
std::optional<std::string> perforce_warning(const fs::path& path);
// "{:.1} GB free" (units of 2^30 bytes) or "Free space unavailable".
std::string free_space_label(const fs::path& path);
// Free bytes for an unprivileged user on the volume of the path (or of its
// nearest existing parent).
std::optional<std::uint64_t> os_free_space_bytes(const fs::path& path);
// Total size of all files below a folder; symbolic links count their own size.
std::uint64_t dir_size(const fs::path& dir);
// Recursive copy; stops at the first failure ("cannot copy \"...\": ...").
tl::expected<void, std::string> copy_dir_into(const fs::path& src, const fs::path& dst);
// The platform's file copy (replaces an existing destination).
tl::expected<std::uint64_t, std::error_code> os_copy_file(const fs::path& src, const fs::path& dst);

using CopyFileFn = tl::expected<std::uint64_t, std::error_code> (*)(const fs::path&, const fs::path&);
using FreeSpaceFn = std::optional<std::uint64_t> (*)(const fs::path&);
// Function slots that the operations call instead of the platform directly.
void set_copy_file_fn(CopyFileFn fn);
CopyFileFn copy_file_fn();
void set_free_space_fn(FreeSpaceFn fn);
FreeSpaceFn free_space_fn();

// ---- status slots of the storage settings ---------------------------------

struct Status {
  bool is_error = false;
  std::string text;
  bool operator==(const Status&) const = default;
};
void set_status(bool is_error, std::string text);
void set_status(std::string text);  // run-time texts are always errors
std::optional<Status> section_status();
void clear_section_status();
void set_scratch_status(bool is_error, std::string text);
void set_scratch_status(std::string text);
std::optional<Status> scratch_section_status();
void clear_scratch_section_status();

// ---- CLI scratch folder ---------------------------------------------------

// Variables a launch adds to a child's environment, sorted by name.
using EnvMap = std::map<std::string, std::string>;

struct IoError {
  std::error_code code;
  std::string message;
};

// WENDRIX_CLI_SCRATCH_DIR (trimmed), else "wendrix.cli-scratch-root"
// (trimmed), else nothing.
std::optional<fs::path> cli_scratch_root();
// Writes "wendrix.cli-scratch-root" (the empty string for none). Does
// nothing without a registered preference path.
void save_cli_scratch_root_pref(const std::optional<fs::path>& path);
// Creates the folder and points TEMP, TMP, TMPDIR and CLAUDE_CODE_TMPDIR at
// it, dropping variants of those names in other letter case. The map is
// unchanged on error.
tl::expected<void, IoError> apply_cli_scratch_root_to_environment(EnvMap& env, const fs::path& dir);
// Applies the configured folder (if any) to the environment overrides of a
// command being prepared; returns the folder applied.
tl::expected<std::optional<fs::path>, IoError> configure_cli_scratch_command(EnvMap& command_env);

}  // namespace storage
