#include "backend/session_table.hpp"

#include "util/utf8.hpp"

namespace backend::session_table {

using engine_driver::BuiltinEngineId;

namespace {

const EngineSessionRules SESSION_ROWS[] = {
    {BuiltinEngineId::ClaudeCode, ResumeForm::Flag, "--resume", CaptureMethod::Minted, "--session-id"},
    {BuiltinEngineId::OpenCode, ResumeForm::Flag, "--session", CaptureMethod::HookReported, ""},
    {BuiltinEngineId::Codex, ResumeForm::Subcommand, "resume", CaptureMethod::TranscriptMarker, ""},
    {BuiltinEngineId::KimiCode, ResumeForm::Flag, "--session", CaptureMethod::HookReported, ""},
    {BuiltinEngineId::Grok, ResumeForm::Flag, "--resume", CaptureMethod::Minted, "--session-id"},
    {BuiltinEngineId::Antigravity, ResumeForm::Flag, "--conversation", CaptureMethod::StoreScan, ""},
    {BuiltinEngineId::Muse, ResumeForm::Subcommand, "resume", CaptureMethod::StoreScan, ""},
};

const std::vector<EnginePromptRules>& prompt_rows() {
  static const std::vector<EnginePromptRules> rows = {
      {BuiltinEngineId::ClaudeCode, PromptEvidence::Probed, PromptChannel::Positional, "", "",
       {"agents", "auth", "auto-mode", "doctor", "gateway", "help", "import", "install", "mcp", "plugin", "plugins",
        "project", "setup-token", "ultrareview", "update", "upgrade"}},
      {BuiltinEngineId::OpenCode, PromptEvidence::Probed, PromptChannel::Flag, "--prompt", "", {}},
      {BuiltinEngineId::Codex, PromptEvidence::Absent, PromptChannel::None, "", "", {}},
      {BuiltinEngineId::KimiCode, PromptEvidence::Absent, PromptChannel::None, "", "", {}},
      {BuiltinEngineId::Grok, PromptEvidence::Absent, PromptChannel::None, "", "", {}},
      {BuiltinEngineId::Antigravity, PromptEvidence::Probed, PromptChannel::Flag, "--prompt-interactive", "", {}},
      {BuiltinEngineId::Muse, PromptEvidence::Probed, PromptChannel::Positional, "", "",
       {"auth", "config", "exec", "export", "init", "login", "logout", "resume", "sandbox", "schema", "serve",
        "session-message", "skills", "trace"}},
  };
  return rows;
}

bool is_control(char32_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f); }

}  // namespace

const EngineSessionRules& rules(BuiltinEngineId engine) { return SESSION_ROWS[static_cast<int>(engine.value())]; }

const EnginePromptRules& prompt_rules(BuiltinEngineId engine) {
  return prompt_rows()[static_cast<std::size_t>(engine.value())];
}

std::optional<std::string> normalize_session_id(std::string_view text) {
  std::string_view t = util::utf8::trim(text);
  if (t.empty() || t.size() > 512 || t.front() == '-') return std::nullopt;
  if (!util::utf8::valid(t)) return std::nullopt;
  for (std::size_t i = 0; i < t.size();) {
    if (is_control(util::utf8::next(t, i))) return std::nullopt;
  }
  return std::string(t);
}

bool is_hygienic_session_id(std::string_view text) {
  auto n = normalize_session_id(text);
  return n && *n == text;
}

std::optional<std::vector<std::string>> EngineSessionRules::fresh_argv(std::string_view id) const {
  auto n = normalize_session_id(id);
  if (!n || capture != CaptureMethod::Minted || fresh_flag.empty()) return std::nullopt;
  return std::vector<std::string>{std::string(fresh_flag), *n};
}

std::optional<std::vector<std::string>> EngineSessionRules::resume_argv(std::string_view id) const {
  if (resume == ResumeForm::None) return std::nullopt;
  auto n = normalize_session_id(id);
  if (!n) return std::nullopt;
  return std::vector<std::string>{std::string(resume_word), *n};
}

bool is_exactly_a_subcommand(std::string_view prompt, const std::vector<std::string_view>& words) {
  std::string_view t = util::utf8::trim(prompt);
  for (auto w : words)
    if (util::utf8::ascii_iequals(t, w)) return true;
  return false;
}

std::optional<std::vector<std::string>> EnginePromptRules::first_prompt_argv(std::string_view prompt) const {
  if (evidence != PromptEvidence::Probed) return std::nullopt;
  if (util::utf8::trim(prompt).empty() || prompt.size() > 28000) return std::nullopt;
  if (!util::utf8::valid(prompt)) return std::nullopt;
  for (std::size_t i = 0; i < prompt.size();) {
    char32_t c = util::utf8::next(prompt, i);
    if (c == '\t' || c == '\n') continue;
    if (is_control(c)) return std::nullopt;
  }
  switch (channel) {
    case PromptChannel::None: return std::nullopt;
    case PromptChannel::Flag:
      if (prompt.front() == '-') return std::nullopt;
      return std::vector<std::string>{std::string(flag), std::string(prompt)};
    case PromptChannel::Positional:
      if (!separator.empty()) return std::vector<std::string>{std::string(separator), std::string(prompt)};
      if (prompt.front() == '-' || is_exactly_a_subcommand(prompt, reserved_subcommands)) return std::nullopt;
      return std::vector<std::string>{std::string(prompt)};
  }
  return std::nullopt;
}

std::optional<std::string> resume_id_from_argv(std::string_view engine_id, const std::vector<std::string>& argv) {
  auto engine = BuiltinEngineId::from_id(engine_id);
  if (!engine) return std::nullopt;
  std::string_view word = rules(*engine).resume_word;
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == word) return normalize_session_id(argv[i + 1]);
  }
  return std::nullopt;
}

std::size_t quoted_utf16_len(std::string_view arg) {
  std::vector<char32_t> units;  // one entry per UTF-16 unit; surrogates as placeholders
  std::string s = util::utf8::lossy(arg);
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = util::utf8::next(s, i);
    units.push_back(c);
    if (c >= 0x10000) units.push_back(0xdc00);
  }
  if (units.empty()) return 2;
  bool needs_quotes = false;
  for (char32_t u : units)
    if (u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '"') needs_quotes = true;
  if (!needs_quotes) return units.size();
  std::size_t len = 2, backslashes = 0;
  for (char32_t u : units) {
    if (u == '\\') {
      ++backslashes;
      continue;
    }
    len += u == '"' ? 2 * backslashes + 2 : backslashes + 1;
    backslashes = 0;
  }
  len += 2 * backslashes;
  return len;
}

}  // namespace backend::session_table
