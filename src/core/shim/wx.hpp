#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The `wx` shim: the small program every agent finds first on its PATH.
// Engines without the team's MCP tools use it to reach the shim routes of
// the core: who they are, the team board, tasks, messages, a question to
// the user and plan usage.
namespace shim::wx {

// Exit codes. The core's shim routes and the agents' instructions rely on
// the fixed ones (3, 4, 10, 11).
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;       // refused by the core, or an unexpected reply
inline constexpr int EXIT_USAGE = 2;        // unknown command or bad arguments
inline constexpr int EXIT_NO_TOKEN = 3;     // no agent token (or core address) in the environment
inline constexpr int EXIT_BAD_TOKEN = 4;    // the core does not know the token
inline constexpr int EXIT_UNREACHABLE = 5;  // the core could not be reached
inline constexpr int EXIT_DECLINED = 10;    // the user dismissed the question
inline constexpr int EXIT_TIMEOUT = 11;     // nobody answered the question in time
inline constexpr int EXIT_NO_ANSWER = 12;   // the question ended another way (superseded, released, deleted)

// What the shim reads from its environment.
struct Environment {
  std::optional<std::string> core_url;  // WENDRIX_CORE_URL
  std::optional<std::string> agent_id;  // WENDRIX_AGENT_ID
  std::optional<std::string> token;     // WENDRIX_AGENT_TOKEN
  bool color = false;                   // standard output is a terminal

  static Environment from_process();
};

// Runs one command line (without the program name). 'in' is the standard
// input (the status-line payload); none when there is nothing to read.
int run(const std::vector<std::string>& args, const Environment& env, std::istream* in, std::ostream& out,
        std::ostream& err);

// The help text.
std::string help_text();

}  // namespace shim::wx
