#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

// The user's secrets: provider API keys, plugin keys and connector token
// records, in ".keys.json" of the program root (owner-only, compact JSON
// object of texts, names in byte order).
namespace backend::keys {

using StringMap = std::map<std::string, std::string>;

// The entries of root/.keys.json; empty when the file is missing or is not
// an object of texts. Never reports anything.
StringMap load_string_map(const std::filesystem::path& root);
// The trimmed entry under the program root, none when missing or blank.
std::optional<std::string> resolve_entry(std::string_view name);
// Stores the trimmed value (a blank value removes the entry). A file that
// exists but does not read as a key file is never replaced.
tl::expected<void, std::string> save_entry(const std::string& name, std::string_view value);
// Every writer of the key file goes through here: the change runs on the
// current entries under a process-wide lock and a file lock, and the result
// replaces the file atomically.
tl::expected<void, std::string> update_in(const std::filesystem::path& root,
                                          const std::function<void(StringMap&)>& change);

std::optional<std::string> auth_env(std::string_view provider);
std::optional<std::pair<std::string, std::string>> resolve_in(const std::filesystem::path& root,
                                                              std::string_view provider);
// The (variable, key) an engine launch gets, by engine id and model.
std::optional<std::pair<std::string, std::string>> resolve_for_model(std::string_view engine,
                                                                     const std::optional<std::string>& model);

// Setting: the Alibaba token-plan service's base address.
inline constexpr std::string_view DEFAULT_ALIBABA_BASE_URL = "https://dashscope-intl.aliyuncs.com/apps/anthropic/v1";
std::string alibaba_base_url();
// Setting: how the Alibaba token-plan service's keys begin (the default of
// the key-saving route's check).
inline constexpr std::string_view ALIBABA_TOKEN_PLAN_KEY_PREFIX = "sk-sp-";

}  // namespace backend::keys
