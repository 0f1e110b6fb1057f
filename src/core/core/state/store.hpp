#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

// The core's single persisted state: the record, its file (compact JSON with
// a backup and corrupt-file recovery), the agent-token index, the in-memory
// activity feed and the coalescing background writer.
namespace core::store {

using Json = nlohmann::ordered_json;

// The persisted record. Each field is a JSON object (id -> record); records
// stay generic so that keys this build does not know survive a load and save.
struct RawState {
  Json workspaces = Json::object();
  Json agents = Json::object();
  Json goals = Json::object();
  Json schedules = Json::object();
  Json companion = Json::object();

  // The five maps in file order, as one JSON object.
  Json to_json() const;
  // Compact save form: no spaces, no newline, UTF-8 kept as is.
  std::string to_compact() const;
  // Number of entries of all five maps together.
  std::size_t entry_count() const;
};

// Thrown when a lock was broken by a failure while it was held for writing.
class LockPoisoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Truthy: true, a non-zero number, a non-empty text, array or object.
bool truthy(const Json& v);

// Sibling path: the file name with the suffix appended.
std::filesystem::path sibling_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Lenient load of a state text (after the load-time migration). Anything that
// is not an object, or a map that is not an object, gives empty maps.
RawState build_raw_state(const std::optional<std::string>& text);

// The load-time migration of workspace and agent records, in place.
void migrate(RawState& state);

// Rewrites a legacy "permission_mode" of a record for an engine, in place.
void migrate_permission_mode(Json& record, const std::optional<std::string>& engine);

// Token -> agent id for every agent record carrying a non-empty "mcp_token".
std::map<std::string, std::string> rebuild_tokens(const Json& agents);

// Reads the state file with the recovery ladder: a file that cannot be read,
// does not parse or is not a state object is set aside as ".corrupt" (or
// ".corrupt.N") and the ".bak" copy is tried.
RawState recover_state(const std::filesystem::path& path);

// A new agent bearer token: the 32 hex digits of a random version-4 UUID.
std::string new_agent_token();

// Clock of the background writer; tests pass a manual one.
class WriterClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WriterClock() = default;
  virtual TimePoint now() = 0;
  // Blocks until the deadline or until interrupt() is called.
  virtual void sleep_until(TimePoint deadline) = 0;
  virtual void interrupt() = 0;
};

std::shared_ptr<WriterClock> system_writer_clock();

class Store;

// The running writer; stopping (or destroying) it ends its thread.
class Writer {
 public:
  Writer(Store store_copy, std::shared_ptr<WriterClock> clock);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Outcome of board_path_for.
struct NoSuchWorkspace {};
struct WorkspaceWithoutFolder {};
using BoardPath = std::variant<std::filesystem::path, WorkspaceWithoutFolder, NoSuchWorkspace>;

namespace detail {

// A read-write lock that refuses further use once a writer failed under it.
class GuardedLock {
 public:
  explicit GuardedLock(const char* poisoned_message) : message_(poisoned_message) {}
  std::shared_lock<std::shared_mutex> read() {
    std::shared_lock lock(mu_);
    check();
    return lock;
  }
  std::unique_lock<std::shared_mutex> write() {
    std::unique_lock lock(mu_);
    check();
    return lock;
  }
  void poison() { poisoned_.store(true); }

 private:
  void check() const {
    if (poisoned_.load()) throw LockPoisoned(message_);
  }
  std::shared_mutex mu_;
  std::atomic<bool> poisoned_{false};
  const char* message_;
};

// How many state locks this thread holds now, for lock-order checks of the
// services that must never be entered under it.
inline thread_local int state_lock_depth = 0;
struct HeldHere {
  HeldHere() { ++state_lock_depth; }
  ~HeldHere() { --state_lock_depth; }
  HeldHere(const HeldHere&) = delete;
  HeldHere& operator=(const HeldHere&) = delete;
};

struct Shared {
  detail::GuardedLock state_lock{"store state lock poisoned"};
  RawState state;
  detail::GuardedLock token_lock{"store tokens lock poisoned"};
  std::map<std::string, std::string> token_index;
  detail::GuardedLock feed_lock{"store feed lock poisoned"};
  std::deque<Json> feed;
  std::atomic<bool> dirty{false};
  std::atomic<std::uint64_t> writes{0};
  std::atomic<std::uint64_t> version{0};
  // Wake-up signal: one pending signal at most.
  std::mutex wake_mu;
  std::condition_variable wake_cv;
  bool wake_pending = false;
  // Keeps two saves from sharing the temporary file.
  std::mutex save_mu;
};

}  // namespace detail

// Cheap-to-copy handle to the core state; copies share the record, the token
// index, the feed and the writer's flags, and copy the path fields.
class Store {
 public:
  static constexpr std::size_t FEED_CAP = 500;

  // Loads with the recovery ladder; never fails. The store saves to an
  // alternate file beside the loaded one until write_path is re-pointed.
  static Store load_from(const std::filesystem::path& state_path);

  // Copies the state file to ".bak" when it parses and holds an entry.
  void refresh_backup() const;

  template <typename F>
  auto with_read(F&& reader) const -> std::invoke_result_t<F, const RawState&> {
    auto lock = shared_->state_lock.read();
    detail::HeldHere held;
    return std::forward<F>(reader)(static_cast<const RawState&>(shared_->state));
  }

  // Runs the mutator under the write lock; does not mark the state dirty.
  // Every run counts as a change of the record (see version).
  template <typename F>
  auto with_write(F&& mutator) const -> std::invoke_result_t<F, RawState&> {
    auto lock = shared_->state_lock.write();
    detail::HeldHere held;
    struct Bump {
      std::atomic<std::uint64_t>& v;
      ~Bump() { v.fetch_add(1, std::memory_order_acq_rel); }
    } bump{shared_->version};
    try {
      return std::forward<F>(mutator)(shared_->state);
    } catch (...) {
      shared_->state_lock.poison();
      throw;
    }
  }

  // True while the calling thread is inside with_read or with_write.
  static bool state_lock_held_here() { return detail::state_lock_depth > 0; }

  void mark_dirty() const;
  void flush() const;
  RawState snapshot() const;

  std::map<std::string, std::string> tokens() const;
  void register_token(const std::string& token, const std::string& agent_id) const;
  // Drops every token owned by the agent (when the agent is deleted).
  void forget_tokens_of(const std::string& agent_id) const;
  std::optional<std::string> token_for(const std::string& agent_id) const;
  // The agent that owns a presented bearer token; every entry is compared in
  // constant time so the lookup does not reveal how much of a token matched.
  std::optional<std::string> agent_for_token(std::string_view token) const;

  // Starts the background writer on its own thread with this store's copy.
  std::unique_ptr<Writer> start_writer(std::shared_ptr<WriterClock> clock = system_writer_clock()) const;
  // Saves at once on the calling thread; false when the save failed.
  bool write_to_disk() const;

  void push_feed(Json entry) const;
  std::vector<Json> feed_for_workspace(std::string_view workspace_id) const;
  std::size_t feed_len() const;

  BoardPath board_path_for(const std::string& workspace_id) const;

  std::uint64_t writes() const { return shared_->writes.load(); }
  // Grows with every with_write, while its lock is still held; read under
  // the read lock it names exactly the record the reader sees.
  std::uint64_t version() const { return shared_->version.load(std::memory_order_acquire); }
  bool dirty() const { return shared_->dirty.load(); }

  // Copied fields.
  std::filesystem::path state_path;
  std::filesystem::path write_path;
  std::filesystem::path keys_path;
  std::filesystem::path mcp_cache_path;
  std::filesystem::path claude_projects_dir;
  std::string core_url;
  std::optional<std::uint16_t> port;

  // Name of the alternate save file beside a loaded state file.
  static constexpr const char* ALTERNATE_SAVE_NAME = "state.scratch.json";

 private:
  friend class Writer;
  Store();
  void wake() const;
  // Waits for a wake signal; false when asked to stop.
  bool wait_wake(const std::atomic<bool>& stop) const;

  std::shared_ptr<detail::Shared> shared_;
};

// A process-wide home for the core's store handle in a neighbour service
// that the runtime hands it to at start-up; the first handle attached wins.
class AttachedStore {
 public:
  void attach(const Store& store) {
    std::lock_guard lock(mu_);
    if (!store_) store_ = std::make_unique<Store>(store);
  }
  // Replaces any earlier handle (a service that must follow the newest core).
  void replace(const Store& store) {
    std::lock_guard lock(mu_);
    store_ = std::make_unique<Store>(store);
  }
  std::optional<Store> get() const {
    std::lock_guard lock(mu_);
    if (!store_) return std::nullopt;
    return *store_;
  }

 private:
  mutable std::mutex mu_;
  std::unique_ptr<Store> store_;
};

}  // namespace core::store
