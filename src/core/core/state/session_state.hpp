#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "backend/engine_driver.hpp"
#include "backend/session.hpp"
#include "core/engines/engine_catalog.hpp"

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

// The session binding of every agent record (its "_session_" keys) and the
// operations that keep it in step with launches and panes. A report whose
// generation or identity no longer matches is stale and changes nothing.
namespace core::session_state {

using backend::session::PersistedSession;

struct SessionIdentity {
  std::string workspace_id;
  std::string engine;
  std::string cwd;
  bool operator==(const SessionIdentity&) const = default;
};

// On a record the caller holds under the store's lock.
PersistedSession read_binding(const nlohmann::ordered_json& agent);
// True when something was written.
bool write_binding(nlohmann::ordered_json& agent, const PersistedSession& binding);
// Removes all eleven keys; true when one was present.
bool clear_binding(nlohmann::ordered_json& agent);
std::optional<SessionIdentity> effective_identity(const store::RawState& state, const std::string& agent_id);

// The catalogue's definition of an engine key (built-ins included), loaded
// afresh; none on any failure.
std::optional<engine_catalog::EngineDefinition> dynamic_definition(const std::string& engine);

// The binding when final, completed from what the engine recorded; none
// when it cannot be settled yet. Call without holding the store lock.
std::optional<PersistedSession> finalized_binding(const store::Store& store, const std::string& agent_id,
                                                  const SessionIdentity& identity, PersistedSession binding);
bool sole_live_pane_of(const store::Store& store, const std::string& agent_id,
                       backend::engine_driver::BuiltinEngineId engine, const std::string& cwd);
// Ten minutes after issue (by the system clock, or at 'now_ms').
bool antigravity_capture_grace_expired(std::uint64_t issued_at_ms);
bool antigravity_capture_grace_expired_at(std::uint64_t issued_at_ms, std::uint64_t now_ms);

enum class Persisted { Changed, Unchanged };
// Records a launch's binding and its pending generation; none when the
// agent's workspace, engine or folder no longer match the binding.
std::optional<Persisted> persist_prepared(const store::Store& store, const std::string& agent_id,
                                          const PersistedSession& binding);

enum class PaneOutcome { Done, NotFinalYet, Stale };
enum class ReportOutcome { Done, Rejected, Stale };
enum class Restorable { No, Yes, UnknownAgent };

PaneOutcome confirm_pane_ready(const store::Store& store, const std::string& agent_id, const std::string& generation);
ReportOutcome report_pane_session_versioned(const store::Store& store, const std::string& agent_id,
                                            const std::string& generation, const std::string& session_id,
                                            const std::optional<std::string>& engine_version);
PaneOutcome stop_pane(const store::Store& store, const std::string& agent_id,
                      const std::optional<std::string>& generation);
bool preserve_running_intent(const store::Store& store, const std::string& agent_id, const std::string& generation);
bool discard_session(const store::Store& store, const std::string& agent_id);
Restorable session_restorable(const store::Store& store, const std::string& agent_id);
// After an agent edit, on the state the caller holds; true when a binding
// key was removed.
bool clear_if_identity_changed(store::RawState& state, const std::string& agent_id,
                               const std::optional<SessionIdentity>& previous);
tl::expected<void, std::string> rebind_claude_conversation(const store::Store& store, const std::string& agent_id,
                                                           const std::string& conversation_id);

// The loggable shape of an outside session id: its leading non-alphanumeric
// characters and its "_" and "-", at most 16; never the id itself.
std::string session_id_shape(std::string_view id);

}  // namespace core::session_state
