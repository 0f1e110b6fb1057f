#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
};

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
// disturbs the calling tool.
std::optional<int> run_kimi_hook_helper_from_args(const std::vector<std::string>& args);

// Claude Code's saved projects: $CLAUDE_CONFIG_DIR/projects when that is set
// and not empty, else ~/.claude/projects, else the relative "projects".
// Touches no file.
std::filesystem::path claude_projects_dir();

}  // namespace backend::session
