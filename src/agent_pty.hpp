#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/channel.hpp"

// Agent panes as the rest of the process reaches them: the per-agent inject
// handle and the process-wide pane registry.
namespace agent_pty {

enum class Activity : std::uint8_t { Offline = 0, Waiting = 1, Working = 2, Finished = 3 };

// One item of a terminal pane's inject channel.
struct InjectMsg {
  enum class Kind { Line, Block, Raw };
  Kind kind = Kind::Line;
  std::string data;
};

using TerminalChannel = util::channel::Channel<InjectMsg>;
using PromptChannel = util::channel::Channel<std::string>;

// Where a handle's messages go: a terminal pane's inject worker or a
// structured pane's prompt channel. The receiving side closes the channel
// when it ends, after which sends are refused.
struct TerminalEndpoint {
  std::shared_ptr<TerminalChannel> sender;
};
struct StructuredEndpoint {
  std::shared_ptr<PromptChannel> sender;
};
using InjectEndpoint = std::variant<TerminalEndpoint, StructuredEndpoint>;

// The pane's activity, shared by the handle and the pane.
struct ActivityTracker {
  Activity activity = Activity::Waiting;
};

// Cheap-to-copy handle to one agent's pane; copies share channel and slots.
class AgentInjectHandle {
 public:
  AgentInjectHandle(InjectEndpoint endpoint, std::chrono::steady_clock::time_point created_at);

  // Flattens the text to one line and queues it; false when the receiving
  // side is gone.
  bool inject(std::string_view text) const;

  Activity activity() const;
  void set_activity(Activity a) const;

  bool alive() const { return alive_->load(std::memory_order_acquire); }
  void set_alive(bool on) const;

  std::chrono::steady_clock::time_point created_at() const { return created_at_; }
  const InjectEndpoint& endpoint() const { return endpoint_; }

 private:
  InjectEndpoint endpoint_;
  std::chrono::steady_clock::time_point created_at_;
  std::shared_ptr<std::mutex> tracker_mu_;
  std::shared_ptr<ActivityTracker> tracker_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

// One line: CR LF and CR become LF, lines are joined with one space, and
// white space is trimmed at both ends.
std::string flatten_inject_line(std::string_view text);

// Agent id -> inject handle, one entry per agent (a newer one replaces the
// older). Holders copy a handle out and release the lock before using it;
// code holding this lock never waits for the store's lock.
class PaneRegistry {
 public:
  void insert(const std::string& agent_id, AgentInjectHandle handle);
  std::optional<AgentInjectHandle> get(const std::string& agent_id) const;
  // Removes the entry only when it is still the one created at that instant.
  void remove_if(const std::string& agent_id, std::chrono::steady_clock::time_point created_at);

 private:
  mutable std::mutex mu_;
  std::map<std::string, AgentInjectHandle> panes_;
};

extern PaneRegistry PANE_REGISTRY;

// Grows whenever what readers of pane activity can see may have changed: a
// pane registered or removed, a handle's activity or alive flag set to a new
// value. Readers that keep results derived from activity compare it.
std::uint64_t activity_version();

// Registers a structured pane's handle (alive, waiting) and returns a copy.
AgentInjectHandle register_structured_pane(const std::string& agent_id, std::shared_ptr<PromptChannel> prompts);

void unregister_pane(const std::string& agent_id, std::chrono::steady_clock::time_point created_at);

}  // namespace agent_pty
