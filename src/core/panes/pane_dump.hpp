#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "panes/pane.hpp"

// A file inbox through which an outside tool asks for an agent pane's
// screen text: a request {"agent_id", "out_path"} dropped into
// "pane_dump_inbox" of the program root is answered with the redacted text
// at out_path and one status line at out_path + ".status".
namespace pane_dump {

struct DumpOutcome {
  enum class Kind : std::uint8_t { Written = 0, UnknownAgent = 1, Blurred = 2, WriteFailed = 3 };
  Kind kind = Kind::Written;
  std::uint64_t bytes = 0;  // Written
  std::uint16_t cols = 0;   // Written
  std::uint16_t rows = 0;   // Written
  std::string message;      // WriteFailed
  // The status file's text for the agent.
  std::string status(const std::string& agent_id) const;
};

// Largest request file read.
inline constexpr std::uintmax_t MAX_REQUEST_BYTES = 64 * 1024;

// Once per frame, on the UI thread: scans the inbox (at most every 500 ms)
// and answers every queued request from the panes, refusing agents behind
// privacy glass. Does nothing while WENDRIX_ROOT is unset or empty.
void service(std::map<std::string, pane::AgentPane>& panes, const std::set<std::string>& privacy,
             std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The inbox scan: queues the well-formed requests of the inbox.
void poll_inbox(const std::filesystem::path& root);

}  // namespace pane_dump
