#include "core/team/delivery.hpp"

#include "panes/agent_pty.hpp"
#include "core/team/inbox.hpp"
#include "core/state/store.hpp"

namespace core::delivery {

bool is_delivered(const Delivered& d) {
  return std::holds_alternative<Queued>(d) || std::holds_alternative<Injected>(d) ||
         std::holds_alternative<NotInjected>(d);
}

Delivered deliver(const core::store::Store& store, const std::string& agent_id, const std::string& text,
                  const std::string& key, bool inject) {
  if (text.size() > core::inbox::MAX_TEXT_BYTES) return TooLarge{text.size(), core::inbox::MAX_TEXT_BYTES};
  const std::string from = core::inbox::from_from_key(key);
  const std::string kind = core::inbox::kind_from_key(key);

  struct Pushed {
    bool found = false;
    bool is_lead = false;
    core::inbox::PushOutcome outcome;
  };
  Pushed pushed = store.with_write([&](core::store::RawState& s) {
    Pushed p;
    auto it = s.agents.find(agent_id);
    if (it == s.agents.end() || !it->is_object()) return p;
    p.found = true;
    auto lead = it->find("is_lead");
    p.is_lead = lead != it->end() && lead->is_boolean() && lead->get<bool>();
    p.outcome = core::inbox::accept_into_record(*it, from, text, kind);
    return p;
  });
  if (!pushed.found) return NoSuchAgent{};
  if (auto* t = std::get_if<core::inbox::TooLarge>(&pushed.outcome)) return TooLarge{t->size, t->limit};
  if (auto* f = std::get_if<core::inbox::InboxFull>(&pushed.outcome)) return InboxFull{f->unread, f->limit};

  // Stored before it is typed: the inbox holds it even if the pane is gone.
  store.mark_dirty();
  if (!inject || pushed.is_lead) return Queued{};

  auto handle = agent_pty::PANE_REGISTRY.get(agent_id);
  if (!handle || !handle->alive()) return NotInjected{};
  return handle->inject(text) ? Delivered{Injected{}} : Delivered{NotInjected{}};
}

}  // namespace core::delivery
