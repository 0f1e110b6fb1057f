#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent_tasks.hpp"
#include "model/launch_spec.hpp"
#include "panes/structured.hpp"
#include "structured/prompt.hpp"
#include "util/channel.hpp"

// What a structured pane and its adapter worker hand each other: the launch
// moved to the worker, the commands it reads and the events it sends back.
namespace structured {

// Everything an adapter worker needs to start. A launch with both flags
// clear is the Agent Guide's isolated launch.
struct StructuredLaunch {
  std::string agent_id;
  std::string agent_name;
  std::string engine;
  std::string model;
  std::string effort;
  std::string permission_mode;
  std::string engine_mode;
  std::string browser_mode;
  std::string core_url;
  model::LaunchSpec spec;
  std::optional<std::string> resume_session_id;
  bool track_sessions = false;
  bool team_tools = false;

  bool isolated() const { return !track_sessions && !team_tools; }
};

// One transcript entry's kind; a chunk's stream uses the first three.
enum class ItemKind : std::uint8_t { User = 0, Assistant = 1, Thought = 2, Tool = 3, Plan = 4, System = 5, Error = 6 };

struct SlashCommand {
  std::string name;  // without the leading "/"
  std::string description;
  bool takes_input = false;
  bool operator==(const SlashCommand&) const = default;
};

struct SessionOption {
  std::string id;
  std::string name;
  std::string category;
  std::vector<SessionOptionChoice> choices;  // never empty
  std::optional<std::string> current;
  bool operator==(const SessionOption&) const = default;
};

struct PermissionOption {
  std::string id;
  std::string name;
  std::string kind;
  bool operator==(const PermissionOption&) const = default;
};

struct ResumableSession {
  std::string id;
  std::string title;
  // The adapter's update time (an instant; shown in local time).
  std::optional<std::chrono::system_clock::time_point> updated_at;
  bool operator==(const ResumableSession&) const = default;
};

struct StructuredEvent {
  struct Connected {
    std::string session_id;  // empty: none
    std::string agent_name;
    std::optional<std::string> agent_version;
  };
  struct Chunk {
    std::string text;
    bool append = true;
    ItemKind stream = ItemKind::Assistant;
  };
  struct MessageChunk {
    std::string message_id;
    std::string text;
    ItemKind stream = ItemKind::Assistant;
  };
  struct ToolCall {
    std::string id;
    std::string title;
    std::string status;
    std::string output;
  };
  struct Plan {
    std::string text;
    std::vector<agent_tasks::AgentTaskItem> tasks;
  };
  struct PermissionRequest {
    std::string title;
    std::string body;
    std::vector<PermissionOption> options;
    std::uint64_t request_id = 0;
  };
  struct TurnStarted {};
  struct TurnFinished {
    std::string summary;
  };
  struct Usage {
    std::optional<std::uint64_t> input_tokens;
    std::optional<std::uint64_t> output_tokens;
    std::optional<std::string> text;
  };
  struct Notice {
    std::string text;
  };
  struct Commands {
    std::vector<SlashCommand> commands;
  };
  struct SessionChoices {
    std::string message;
    std::vector<ResumableSession> sessions;
    bool offer_start_fresh = false;
  };
  struct HistoryReset {};
  struct SteeringSupport {
    bool supported = false;
  };
  struct Options {
    std::vector<SessionOption> options;
  };
  struct Error {
    std::string message;
    bool fatal = false;
  };
  struct Disconnected {
    std::string message;
  };

  using Value = std::variant<Connected, Chunk, MessageChunk, ToolCall, Plan, PermissionRequest, TurnStarted,
                             TurnFinished, Usage, Notice, Commands, SessionChoices, HistoryReset, SteeringSupport,
                             Options, Error, Disconnected>;
  Value value;

  template <class T>
  StructuredEvent(T v) : value(std::move(v)) {}  // NOLINT: every variant converts
};

struct StructuredCommand {
  struct Prompt {
    std::string text;
    std::vector<ExternalPromptAttachment> attachments;
  };
  struct Steer {
    std::string text;
  };
  struct Cancel {};
  struct Permission {
    std::uint64_t request_id = 0;
    std::optional<std::string> option_id;  // none: refuse
  };
  struct ListSessions {};
  struct LoadSession {
    std::string session_id;  // empty: start a fresh session
  };
  struct SetConfigOption {
    std::string option_id;
    std::string value;
  };
  struct Shutdown {};

  using Value = std::variant<Prompt, Steer, Cancel, Permission, ListSessions, LoadSession, SetConfigOption, Shutdown>;
  Value value;

  template <class T>
  StructuredCommand(T v) : value(std::move(v)) {}  // NOLINT: every variant converts
};

// The worker-to-pane channel holds at most this many events; the worker
// waits while it is full, so no event is lost.
inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 2048;

using EventChannel = util::channel::Channel<StructuredEvent>;
using CommandChannel = util::channel::Channel<StructuredCommand>;

// The worker's sending end. Copies share the channel, the repaint callback
// and the pane's wake-pending flag.
class EventSender {
 public:
  EventSender(std::shared_ptr<EventChannel> channel, std::function<void()> wake,
              std::shared_ptr<std::atomic<bool>> wake_pending);
  // A bounded channel of EVENT_CHANNEL_CAPACITY and a clear flag.
  static EventSender with_new_channel(std::function<void()> wake);

  // Waits while the channel is full. After a send, asks for one repaint
  // when the flag was clear; false (no repaint) once the pane is gone.
  bool send(StructuredEvent event) const;
  EventSender clone() const { return *this; }

  const std::shared_ptr<EventChannel>& channel() const { return channel_; }
  const std::shared_ptr<std::atomic<bool>>& wake_pending() const { return wake_pending_; }

 private:
  std::shared_ptr<EventChannel> channel_;
  std::shared_ptr<std::function<void()>> wake_;
  std::shared_ptr<std::atomic<bool>> wake_pending_;
};

}  // namespace structured
