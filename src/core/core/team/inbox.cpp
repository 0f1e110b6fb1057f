#include "core/team/inbox.hpp"

#include "core/team/feed.hpp"
#include "core/state/store.hpp"

namespace core::inbox {

using Json = nlohmann::ordered_json;

namespace {

std::size_t unsigned_field(const Json& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::size_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::size_t>(it->get<std::int64_t>());
  return 0;
}

// Batch size over items[start..]: at least one, then while the running size
// stays within the byte budget and under the item limit.
std::size_t batch_size(const Json& items, std::size_t start, std::optional<std::size_t> limit) {
  std::size_t n = items.size();
  if (start >= n) return 0;
  std::size_t max_count = limit ? std::max<std::size_t>(*limit, 1) : SIZE_MAX;
  std::size_t count = 1;
  std::size_t total = items[start].dump(-1, ' ', false, Json::error_handler_t::replace).size();
  for (std::size_t i = start + 1; i < n && count < max_count; ++i) {
    std::size_t s = items[i].dump(-1, ' ', false, Json::error_handler_t::replace).size();
    if (total + s > MAX_BATCH_BYTES) break;
    total += s;
    ++count;
  }
  return count;
}

std::vector<Json> copy_range(const Json& items, std::size_t start, std::size_t count) {
  std::vector<Json> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(items[start + i]);
  return out;
}

std::string new_lease() { return core::store::new_agent_token(); }

const Json& inbox_of(const Json& rec) {
  static const Json EMPTY = Json::array();
  auto it = rec.find("_inbox");
  return (it != rec.end() && it->is_array()) ? *it : EMPTY;
}

}  // namespace

std::string wire_name(const PushOutcome& outcome) {
  if (std::holds_alternative<NoSuchAgent>(outcome)) return "no-such-agent";
  if (std::holds_alternative<TooLarge>(outcome)) return "too-large";
  if (std::holds_alternative<InboxFull>(outcome)) return "inbox-full";
  return "";
}

std::string kind_from_key(std::string_view key) {
  std::string_view head = key.substr(0, key.find(':'));
  for (const char* k : {"manual", "urgent", "chat", "task", "goal"})
    if (head == k) return std::string(head);
  return "prompt";
}

std::string from_from_key(std::string_view key) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return "";
  std::string_view head = key.substr(0, colon);
  if (head != "manual" && head != "urgent" && head != "chat") return "";
  std::string_view rest = key.substr(colon + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

PushOutcome accept_into_record(Json& record, const std::string& from, const std::string& text,
                               const std::string& kind) {
  if (text.size() > MAX_TEXT_BYTES) return TooLarge{text.size(), MAX_TEXT_BYTES};
  Json items = inbox_of(record);
  std::size_t n = items.size();
  std::size_t read = std::min(unsigned_field(record, "_inbox_cursor"), n);
  std::size_t excess = n >= MAX_ITEMS - 1 ? n - (MAX_ITEMS - 1) : 0;
  if (read < excess) return InboxFull{n - read, MAX_ITEMS};
  if (n >= MAX_ITEMS) {
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(excess));
    read -= excess;
  }
  Json item = Json::object();
  item["id"] = core::feed::short_id();
  item["from"] = from;
  item["text"] = text;
  item["ts"] = core::feed::unix_seconds_now();
  item["kind"] = kind;
  items.push_back(std::move(item));
  record["_inbox"] = std::move(items);
  record["_inbox_cursor"] = read;
  return Accepted{};
}

PushOutcome push_inbox(const core::store::Store& store, const std::string& agent_id, const std::string& from,
                       const std::string& text, const std::string& kind) {
  PushOutcome out = store.with_write([&](core::store::RawState& s) -> PushOutcome {
    auto it = s.agents.find(agent_id);
    if (it == s.agents.end() || !it->is_object()) return NoSuchAgent{};
    return accept_into_record(*it, from, text, kind);
  });
  if (std::holds_alternative<Accepted>(out)) store.mark_dirty();
  return out;
}

InboxRead read_inbox_leased(const core::store::Store& store, const std::string& agent_id,
                            std::optional<std::size_t> limit, bool peek, const std::optional<std::string>& ack) {
  if (peek) {
    return store.with_read([&](const core::store::RawState& s) {
      InboxRead r;
      auto it = s.agents.find(agent_id);
      if (it == s.agents.end() || !it->is_object()) return r;
      const Json& items = inbox_of(*it);
      std::size_t n = items.size();
      std::size_t start = std::min(unsigned_field(*it, "_inbox_cursor"), n);
      std::size_t count = batch_size(items, start, limit);
      r.items = copy_range(items, start, count);
      r.remaining = n - start - count;
      return r;
    });
  }

  bool changed = false;
  InboxRead result = store.with_write([&](core::store::RawState& s) {
    InboxRead r;
    auto it = s.agents.find(agent_id);
    if (it == s.agents.end() || !it->is_object()) return r;
    Json& rec = *it;
    const Json& items = inbox_of(rec);
    std::size_t n = items.size();
    std::size_t start = std::min(unsigned_field(rec, "_inbox_cursor"), n);
    std::size_t pending = unsigned_field(rec, "_inbox_pending");
    std::optional<std::string> stored;
    if (auto l = rec.find("_inbox_pending_lease"); l != rec.end() && l->is_string()) stored = l->get<std::string>();

    if (pending > n - start) {
      // The pending batch no longer exists.
      rec["_inbox_pending"] = 0;
      rec.erase("_inbox_pending_lease");
      changed = true;
    } else if (pending > 0) {
      bool match = ack && !ack->empty() && stored && *ack == *stored;
      if (!match) {
        if (!stored) {
          stored = new_lease();
          rec["_inbox_pending_lease"] = *stored;
          changed = true;
        }
        const Json& cur = inbox_of(rec);
        r.items = copy_range(cur, start, pending);
        r.remaining = n - start - pending;
        r.lease = stored;
        return r;
      }
      rec["_inbox_cursor"] = start + pending;
      rec["_inbox_pending"] = 0;
      rec.erase("_inbox_pending_lease");
      start += pending;
      changed = true;
    }

    const Json& cur = inbox_of(rec);
    std::size_t count = batch_size(cur, start, limit);
    if (count == 0) return r;
    std::string lease = new_lease();
    rec["_inbox_pending"] = count;
    rec["_inbox_pending_lease"] = lease;
    changed = true;
    r.items = copy_range(inbox_of(rec), start, count);
    r.remaining = n - start - count;
    r.lease = lease;
    return r;
  });
  if (changed) store.mark_dirty();
  return result;
}

}  // namespace core::inbox
