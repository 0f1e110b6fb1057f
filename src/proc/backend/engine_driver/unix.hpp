#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where engine programs are found on this system: PATH, npm prefixes and the
// usual per-user and local program folders.
namespace backend::engine_driver::unix {

// `base` + '/' + `part` (no doubled slash); "/" + part for an empty base.
std::string join(std::string_view base, std::string_view part);
std::string join_all(std::string_view base, std::initializer_list<std::string_view> parts);
// The home folder, or empty text when unknown.
std::string home_dir();
// A regular file (after links) with an execute bit.
bool runnable(const std::string& path);
// A regular file (after links), whatever its mode.
bool existing_file(const std::string& path);

// PATH split at ':', empty and repeated entries dropped.
std::vector<std::string> search_dirs();
std::optional<std::string> which_unix(std::string_view name);
// Like which_unix, but never none: a path stays as it is, and a program not
// on PATH is its bare name.
std::string path_or_bare(std::string_view name);
// The value when it names a runnable file.
std::optional<std::string> override_in(const std::optional<std::string>& value);
// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_var(const char* name);

std::vector<std::string> npm_prefixes(std::string_view home);
std::optional<std::string> npm_global_in(std::string_view home, std::string_view package, std::string_view program);
std::optional<std::string> generic_bin_in(std::string_view home, std::string_view name);

// The system search of each engine.
std::string claude_resolved();
std::string opencode_resolved();
std::string codex_resolved();
std::string kimi_resolved();
std::string grok_resolved();
std::string muse_resolved();
std::string antigravity_resolved();

}  // namespace backend::engine_driver::unix
