#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "backend/engine_driver.hpp"

// Session capture and the engines' own session stores: the session binding
// in memory, preparing a built-in launch's session, the session-id checks,
// the hook-helper command line and Claude Code's saved conversations.
namespace backend::session {

// The session binding of an agent, one field per stored key.
struct PersistedSession {
  std::string id;
  std::string workspace_id;
  std::string engine;
  std::string engine_version;
  std::string engine_source;
  std::string cwd;
  std::string resume_strategy;
  std::string nonce;
  std::uint64_t issued_at_ms = 0;
  bool ready = false;
  bool operator==(const PersistedSession&) const = default;
};

enum class SessionRestore { Resumed, Fresh, FreshUnverified };
std::string_view restore_name(SessionRestore r);

// What the launch does with a session id.
struct SessionLaunch {
  enum Kind { Capture, Fresh, Resume } kind = Capture;
  std::string id;
};

struct PreparedSession {
  SessionLaunch launch;
  std::string agent_id;
  std::filesystem::path cwd;
  std::filesystem::path cache_root;
  PersistedSession binding;
  SessionRestore restore = SessionRestore::Fresh;
  engine_driver::BuiltinEngineId engine;

  // The generation (capture nonce) of this launch.
  const std::string& generation() const { return binding.nonce; }
  // The launch plants an owner marker in its preamble (Codex).
  bool captures_by_preamble_marker() const;
  // Adds session arguments, a fitting first prompt and the capture wiring.
  tl::expected<void, std::string> augment(engine_driver::LaunchSpec& launch) const;
  void add_capture_env(engine_driver::LaunchSpec& launch) const;
  // The capture log path as a JSON string literal, and the compact capture
  // record template the OpenCode plug-ins start from.
  std::pair<std::string, std::string> opencode_capture_values() const;
  // cache_root/sessions/runtime/opencode/<agent id>/<nonce>.
  std::filesystem::path opencode_runtime_dir() const;
  // Adds the runtime folder's files and OPENCODE_CONFIG_DIR.
  tl::expected<void, std::string> add_opencode_runtime(engine_driver::LaunchSpec& launch) const;
};

// Setting: the schema address written into OpenCode's "tui.json".
inline constexpr std::string_view OPENCODE_TUI_SCHEMA = "https://opencode.ai/tui.json";

// The engine's "--version" answer, probed again only when its program file
// changes; empty when unknown.
std::string engine_version(engine_driver::BuiltinEngineId engine);

// Chooses resume or a fresh session from the stored binding and mints the
// launch's nonce. Never fails.
PreparedSession prepare_launch(engine_driver::BuiltinEngineId engine, const std::string& agent_id,
                               const std::filesystem::path& cwd, const std::filesystem::path& cache_root,
                               const std::filesystem::path& claude_projects_dir, PersistedSession stored,
                               bool was_running);

// The id found for the launch the binding describes, or none (yet).
std::optional<std::string> resolve_capture(engine_driver::BuiltinEngineId engine, const std::string& agent_id,
                                           const std::filesystem::path& cwd, const std::filesystem::path& cache_root,
                                           const PersistedSession& binding);

// Hygienic, at most 160 bytes, no white space and the engine's shape.
bool valid_session_id(engine_driver::BuiltinEngineId engine, std::string_view id);
// 32 lowercase hexadecimal digits.
bool valid_nonce(std::string_view nonce);
// Two folder texts name the same folder.
bool same_path(std::string_view a, std::string_view b);
// Replaces the first pair of that name, else appends.
void set_env(std::vector<std::pair<std::string, std::string>>& env, const std::string& name,
             const std::string& value);

// One saved Claude Code conversation.
struct ClaudeConversation {
  std::string id;
  std::uint64_t modified_ms = 0;
  std::uint64_t size_bytes = 0;
  std::string preview;
};

// The folder text with every character but ASCII letters and digits as "-".
std::string claude_project_slug(std::string_view folder);
// Conversations filed for the folder, newest first; empty when none.
std::vector<ClaudeConversation> list_claude_conversations(const std::filesystem::path& projects_dir,
                                                          std::string_view folder);
std::string truncate_preview(std::string_view text);
std::string claude_transcript_preview(const std::filesystem::path& transcript);

// The hook flags, matched against every argument as raw bytes.
inline constexpr const char* HOOK_FLAGS[] = {
    "--publish-cli-session",         "--capture-kimi-session", "--publish-claude-tasks",
    "--inject-kimi-task-instructions", "--publish-kimi-tasks",   "--publish-claude-prompt",
};

// Nothing when the command line is no hook call; otherwise handles the hook
// event and returns the exit status, which is always 0 so that a hook never
// disturbs the calling tool. Prints nothing, whatever happens.
std::optional<int> run_kimi_hook_helper_from_args(const std::vector<std::string>& args);

// ---- capture log and hook events ------------------------------------------

// Every character but ASCII letters, digits and "-" as "_".
std::string file_name_safe(std::string_view s);
// cache_root/sessions/captures/<agent id>/<nonce>.jsonl, both in
// file-name-safe form.
std::filesystem::path capture_path(const std::filesystem::path& cache_root, std::string_view agent_id,
                                   std::string_view nonce);
// Writes a file of an engine's own configuration through a unique temporary
// sibling (creating the folder first).
tl::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes);
// Whether a string anywhere in the value (object keys aside) holds the marker.
bool value_contains_exact_marker(const nlohmann::ordered_json* value, std::string_view marker);

// One captured session, one compact JSON line of a capture log.
struct CaptureRecord {
  std::string agent_id;
  std::string engine;
  std::string cwd;
  std::string nonce;
  std::string session_id;
  std::optional<std::string> parent_id;
  // Compact JSON with the keys in order; "parent_id" only when present.
  std::string to_line() const;
};

// Which keys of an engine's hook events hold the event name and session id.
struct HookKeys {
  std::string_view event_key;
  std::string_view start_event;
  std::string_view session_key;
  std::string_view cwd_key;
};
tl::expected<HookKeys, std::string> hook_keys(engine_driver::BuiltinEngineId engine);
// The session id of a checked hook event, or why it does not belong here.
tl::expected<std::string, std::string> validate_hook_event(const nlohmann::ordered_json& event,
                                                           engine_driver::BuiltinEngineId engine,
                                                           std::string_view event_name, std::string_view launch_cwd);
tl::expected<std::string, std::string> validate_hook_session_event(const nlohmann::ordered_json& event,
                                                                   engine_driver::BuiltinEngineId engine,
                                                                   std::string_view launch_cwd);

// Task, prompt and turn payloads of engine hook events.
tl::expected<nlohmann::ordered_json, std::string> claude_hook_event_to_tasks(const nlohmann::ordered_json& event);
tl::expected<nlohmann::ordered_json, std::string> claude_task_files_to_tasks(const nlohmann::ordered_json& event);
tl::expected<std::optional<nlohmann::ordered_json>, std::string> kimi_todo_event_to_tasks(
    const nlohmann::ordered_json& event);
tl::expected<std::optional<nlohmann::ordered_json>, std::string> claude_hook_event_to_prompt(
    const nlohmann::ordered_json& event);
std::optional<std::string> claude_question_prompt(const nlohmann::ordered_json& tool_input);
std::optional<nlohmann::ordered_json> claude_hook_event_to_turn(const nlohmann::ordered_json& event);

// An http URL on 127.0.0.1, localhost or [::1]: the only places hook events
// are posted to.
bool loopback_http_url(std::string_view url);

// Sends one POST (url, bearer token, JSON body) within the hook time-outs;
// any answer is success. Installed at start by the layer that owns the HTTP
// client; without one nothing is posted.
using HookPoster =
    std::function<tl::expected<void, std::string>(const std::string& url, const std::string& token,
                                                  const std::string& body)>;
void set_hook_poster(HookPoster poster);
// Posts a payload to a loopback endpoint with the agent's token
// (WENDRIX_AGENT_TOKEN) as bearer.
tl::expected<void, std::string> post_tasks_payload(const std::string& url, const nlohmann::ordered_json& payload);

// ---- session hooks in the CLIs' own configuration -------------------------

// $HOME, else the account's home folder; empty without one.
std::filesystem::path home_folder();
// The text without "[[hooks]]" entries that run one of Kimi's hook flags;
// "\n" line breaks throughout.
std::string strip_stray_wendrix_hooks(std::string_view text);
// Installs the fenced block of hooks into Kimi's config.toml.
tl::expected<void, std::string> ensure_kimi_hook_at(const std::filesystem::path& config,
                                                    const std::optional<std::filesystem::path>& executable);
// Writes ~/.grok/hooks/wendrix-session.json.
tl::expected<void, std::string> ensure_grok_hook(const std::filesystem::path& home,
                                                 const std::optional<std::filesystem::path>& executable);
// Sets "disable_plugins = true" in ~/.grok/pager.toml.
tl::expected<void, std::string> ensure_grok_pager_setting(const std::filesystem::path& home);

// ---- resume and the engines' own session stores ---------------------------

// The id has the engine's shape and the engine can resume it.
bool resume_is_available(engine_driver::BuiltinEngineId engine, const std::string& id);
// Copies a folder tree (contents and structure); the first error ends it.
tl::expected<void, std::string> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);
// Deletes an agent's capture logs and OpenCode runtime folders; errors are
// ignored.
void remove_agent_cache(const std::filesystem::path& cache_root, std::string_view agent_id);

// $CODEX_HOME/sessions, else ~/.codex/sessions.
std::optional<std::filesystem::path> codex_sessions_dir();
// $XDG_DATA_HOME/muse/sessions, else ~/.local/share/muse/sessions.
std::optional<std::filesystem::path> muse_sessions_dir();
// $WENDRIX_AGY_HOME, else ~/.gemini/antigravity-cli.
std::optional<std::filesystem::path> antigravity_home();
// Every "rollout-*.jsonl" below the folder.
void collect_rollouts(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);
// The Codex thread of the folder whose developer message carries the
// launch's owner marker, among rollouts written from 300 s before the launch.
std::optional<std::string> resolve_codex_marker(std::string_view nonce, std::string_view folder,
                                                std::uint64_t issued_at_ms);
// The newest Duza Rovi session of the folder written since the launch.
std::optional<std::string> resolve_muse_session(std::string_view folder, std::uint64_t issued_at_ms);
// The folder's last Antigravity conversation, when its database was written
// since the launch.
std::optional<std::string> resolve_antigravity_conversation(std::string_view folder, std::uint64_t issued_at_ms);

// Claude Code's saved projects: $CLAUDE_CONFIG_DIR/projects when that is set
// and not empty, else ~/.claude/projects, else the relative "projects".
// Touches no file.
std::filesystem::path claude_projects_dir();

}  // namespace backend::session
