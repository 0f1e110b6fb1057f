#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace core::store {
class Store;
}

// Questions that agents park for the user: one process-wide list (at most
// one question per agent, eight in all), mirrored on the agent records under
// "_pending_ask" so that they survive a restart. The asking call waits for
// its outcome without holding a thread or a lock.
namespace core::ask {

inline constexpr std::size_t MAX_ASKS = 8;

struct PendingAsk {
  std::string id;
  std::string agent_id;
  std::string agent_name;
  std::string workspace_id;
  std::string question;
  std::vector<std::string> options;
  double asked_at = 0;
  std::uint64_t timeout_secs = 0;
};

struct Answer {
  std::string text;
  bool chose = false;  // picked from the offered options
};
struct Declined {};
struct Superseded {};
struct TimedOut {};
struct Released {};
struct AgentRemoved {};
using AskOutcome = std::variant<Answer, Declined, Superseded, TimedOut, Released, AgentRemoved>;

// The outcome's kind word ("answer", "chose", "declined", "superseded",
// "timeout", "unavailable", "discarded") and the text the asking agent gets
// with it.
std::string outcome_kind(const AskOutcome& o);
std::string outcome_detail(const AskOutcome& o);

class AskRefusal {
 public:
  enum class Kind { NoQuestion, SlotsBusy, UnknownCaller, TerminalPane };
  Kind kind = Kind::NoQuestion;
  std::size_t waiting = 0;
  std::size_t max = 0;
  // The refusal as a team tool's text ("error: ...").
  std::string tool_result() const;
};

// What an asking call holds after open: it waits through wait(). Dropping
// every copy without waiting leaves the question detached (nobody takes its
// outcome), as does abandon().
class Parked {
 public:
  struct Channel;
  struct End;
  std::string id;
  std::string question;
  std::chrono::seconds timeout{0};

  // Hands the outcome to 'done' once, from whichever thread ends the wait:
  // an outcome sent to the question, or the time limit (the question is then
  // retired and the outcome is TimedOut). Never blocks.
  void wait(std::function<void(AskOutcome)> done) const;

  // The asking call went away (its client left): 'done' is never called,
  // and the question stays on screen, detached, until the user answers it
  // (the answer then goes nowhere) or its slot is taken.
  void abandon() const;

  std::shared_ptr<End> end;
};

struct AskView {
  bool waiting = false;
  std::uint64_t remaining_secs = 0;
  std::string id;
  std::string agent_id;
  std::string agent_name;
  std::optional<std::string> question;
  std::vector<std::string> options;
  std::uint64_t age_secs = 0;
  bool detached = true;
};

// Remembers the store for saving pending questions (the newest core wins).
void attach_store(const store::Store& store);

// Re-creates the saved pending questions (without a waiting call); returns
// how many it restored.
std::uint64_t hydrate(const store::Store& store);

// Registers a question; a newer question of the same agent supersedes the
// older one.
std::variant<Parked, AskRefusal> open(const std::string& agent_id, const std::string& agent_name,
                                      const std::string& workspace_id, const std::string& question,
                                      const std::vector<std::string>& options,
                                      std::optional<std::uint64_t> timeout_secs);

// Answers a question by id; false when there is none.
bool resolve(const std::string& ask_id, AskOutcome outcome);

// Removes a question without telling anyone.
void retire(const std::string& ask_id);

// Ends the wait of the agent's parked question with Released; the question
// stays. True when one was waiting.
bool release_agent(const std::string& agent_id);

// Releases every waiting question so that no agent call stays parked; the
// questions stay. Returns how many calls were waiting.
std::size_t release_all();

// Removes the agent's question and ends its call with AgentRemoved (the
// agent was deleted). False when it had none.
bool forget_agent(const std::string& agent_id);

// Removes every question of the workspace, ending their calls with
// AgentRemoved; returns how many went.
std::size_t forget_workspace(const std::string& workspace_id);

// Removes the questions of agents that 'keep' refuses, ending their calls
// with AgentRemoved; returns how many went. 'keep' answers from a state
// snapshot taken at 'snapshot_at' (Unix seconds): a question asked after
// that is kept, since its agent may be newer than the snapshot.
std::size_t retain_agents(const std::function<bool(const std::string&)>& keep, double snapshot_at);

// The text of the question the agent waits on (also for a private agent:
// callers hide it).
std::optional<std::string> card_question(const std::string& agent_id);

// The agent's question for its card; a private agent's shows neither its
// name nor the question and options.
std::optional<AskView> view_for_agent(const std::string& agent_id, bool is_private, double now_unix);

// The ids of every question in the list.
std::set<std::string> live_ids();

// Removes every question without telling anyone: a parked call sees its
// channel close and ends as released.
void clear_all();

// The questions of one workspace, oldest first.
std::vector<AskView> views_for_workspace(const std::string& workspace_id, double now_unix,
                                         const std::function<bool(const std::string&)>& is_private = {});

// One line of at most 'limit' characters: white space runs become one space,
// control characters are dropped, an overlong text ends in "…".
std::optional<std::string> flatten(std::string_view text, std::size_t limit);

// Length of one second of a question's time limit (tests shorten it).
void set_second_length(std::chrono::nanoseconds length);

}  // namespace core::ask
