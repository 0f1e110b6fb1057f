#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"
#include "core/team/delivery.hpp"
#include "core/team/inbox.hpp"
#include "core/state/store.hpp"
#include "support/env.hpp"

namespace {

using core::store::Json;
using core::store::RawState;
using core::store::Store;
namespace inbox = core::inbox;
namespace delivery = core::delivery;

Store store_with(const std::string& state_text) {
  auto path = test_support::program_root() / "state.json";
  test_support::write_file(path, state_text);
  return Store::load_from(path);
}

Json item(int n) { return Json{{"id", "i" + std::to_string(n)}, {"from", ""}, {"text", std::to_string(n)}, {"ts", 0}, {"kind", "chat"}}; }

// An agent whose inbox holds n items of which `read` are read.
Json agent_with(int n, int read) {
  Json a = {{"id", "a"}, {"workspace_id", "w"}};
  Json items = Json::array();
  for (int i = 0; i < n; ++i) items.push_back(item(i));
  a["_inbox"] = items;
  a["_inbox_cursor"] = read;
  return a;
}

TEST(Inbox, KeysGiveKindAndSender) {
  struct Case {
    const char* key;
    const char* kind;
    const char* from;
  } cases[] = {{"chat:Conductor:a1:deadbeef", "chat", "Conductor"},
               {"task:a1:deadbeef", "task", ""},
               {"schedule:s1", "prompt", ""},
               {"goal", "goal", ""},
               {"urgent:Ada:x", "urgent", "Ada"},
               {"manual", "manual", ""},
               {"goal:g1:plan", "goal", ""},
               {"", "prompt", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(inbox::kind_from_key(c.key), c.kind) << c.key;
    EXPECT_EQ(inbox::from_from_key(c.key), c.from) << c.key;
  }
}

TEST(Inbox, TextSizeLimit) {
  Json a = agent_with(0, 0);
  EXPECT_TRUE(std::holds_alternative<inbox::Accepted>(inbox::accept_into_record(a, "x", std::string(16384, 'a'), "chat")));
  auto r = inbox::accept_into_record(a, "x", std::string(16385, 'a'), "chat");
  ASSERT_TRUE(std::holds_alternative<inbox::TooLarge>(r));
  EXPECT_EQ(std::get<inbox::TooLarge>(r).size, 16385u);
  EXPECT_EQ(std::get<inbox::TooLarge>(r).limit, 16384u);
  EXPECT_EQ(inbox::wire_name(r), "too-large");
  EXPECT_EQ(a["_inbox"].size(), 1u);
}

TEST(Inbox, UnreadCapAndEvictionOfReadItems) {
  Json a = agent_with(199, 0);
  EXPECT_TRUE(std::holds_alternative<inbox::Accepted>(inbox::accept_into_record(a, "x", "t", "chat")));
  EXPECT_EQ(a["_inbox"].size(), 200u);
  const Json before = a;
  auto full = inbox::accept_into_record(a, "x", "t", "chat");
  ASSERT_TRUE(std::holds_alternative<inbox::InboxFull>(full));
  EXPECT_EQ(std::get<inbox::InboxFull>(full).unread, 200u);
  EXPECT_EQ(std::get<inbox::InboxFull>(full).limit, 200u);
  EXPECT_EQ(a, before);

  Json b = agent_with(200, 5);
  EXPECT_TRUE(std::holds_alternative<inbox::Accepted>(inbox::accept_into_record(b, "Ada", "new", "task")));
  EXPECT_EQ(b["_inbox"].size(), 200u);
  EXPECT_EQ(b["_inbox_cursor"], 4);
  EXPECT_EQ(b["_inbox"][0]["id"], "i1");
  const Json& last = b["_inbox"].back();
  std::vector<std::string> keys;
  for (const auto& [k, v] : last.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "from", "text", "ts", "kind"}));
  EXPECT_EQ(last["from"], "Ada");
  EXPECT_EQ(last["kind"], "task");

  // A cursor beyond the list counts as the list's length.
  Json c = agent_with(3, 99);
  inbox::accept_into_record(c, "x", "t", "chat");
  EXPECT_EQ(c["_inbox_cursor"], 3);
}

TEST(Inbox, PushMarksDirtyOnlyWhenAccepted) {
  Store s = store_with(R"({"agents":{"a":{"id":"a"},"b":"x"}})");
  EXPECT_TRUE(std::holds_alternative<inbox::NoSuchAgent>(inbox::push_inbox(s, "b", "", "t", "chat")));
  EXPECT_TRUE(std::holds_alternative<inbox::NoSuchAgent>(inbox::push_inbox(s, "zz", "", "t", "chat")));
  EXPECT_FALSE(s.dirty());
  EXPECT_TRUE(std::holds_alternative<inbox::Accepted>(inbox::push_inbox(s, "a", "", "t", "chat")));
  EXPECT_TRUE(s.dirty());
}

Store store_with_agent(const Json& agent) {
  Json st = {{"agents", {{"a", agent}}}};
  return store_with(st.dump());
}

TEST(Inbox, LeasedReadsHandOutTheSameBatchUntilAcknowledged) {
  Store s = store_with_agent(agent_with(3, 0));
  auto first = inbox::read_inbox_leased(s, "a", 1, false, std::nullopt);
  ASSERT_EQ(first.items.size(), 1u);
  EXPECT_EQ(first.items[0]["id"], "i0");
  EXPECT_EQ(first.remaining, 2u);
  ASSERT_TRUE(first.lease);
  EXPECT_EQ(first.lease->size(), 32u);

  auto again = inbox::read_inbox_leased(s, "a", 1, false, std::string("wrong"));
  EXPECT_EQ(again.items, first.items);
  EXPECT_EQ(again.lease, first.lease);

  auto peek = inbox::read_inbox_leased(s, "a", std::nullopt, true, std::nullopt);
  EXPECT_EQ(peek.items.size(), 3u);  // includes the handed-out batch
  EXPECT_FALSE(peek.lease);

  auto next = inbox::read_inbox_leased(s, "a", 1, false, first.lease);
  ASSERT_EQ(next.items.size(), 1u);
  EXPECT_EQ(next.items[0]["id"], "i1");
  EXPECT_EQ(next.remaining, 1u);
  EXPECT_NE(next.lease, first.lease);
  EXPECT_EQ(s.snapshot().agents["a"]["_inbox_cursor"], 1);

  auto rest = inbox::read_inbox_leased(s, "a", std::nullopt, false, next.lease);
  EXPECT_EQ(rest.items.size(), 1u);
  auto empty = inbox::read_inbox_leased(s, "a", std::nullopt, false, rest.lease);
  EXPECT_TRUE(empty.items.empty());
  EXPECT_FALSE(empty.lease);
  EXPECT_EQ(s.snapshot().agents["a"]["_inbox_cursor"], 3);
}

TEST(Inbox, PeekChangesNothing) {
  Json a = agent_with(4, 1);
  a["_inbox_pending"] = 2;
  a["_inbox_pending_lease"] = "ffffffffffffffffffffffffffffffff";
  Store s = store_with_agent(a);
  auto before = s.snapshot().agents["a"];
  auto peek = inbox::read_inbox_leased(s, "a", 0, true, std::nullopt);  // limit 0 counts as 1
  ASSERT_EQ(peek.items.size(), 1u);
  EXPECT_EQ(peek.items[0]["id"], "i1");
  EXPECT_EQ(peek.remaining, 2u);
  EXPECT_EQ(s.snapshot().agents["a"], before);
  EXPECT_FALSE(s.dirty());
}

TEST(Inbox, BatchBytesBudgetButAlwaysOneItem) {
  Json a = {{"id", "a"}};
  Json items = Json::array();
  items.push_back(Json{{"id", "big"}, {"text", std::string(70000, 'x')}});
  items.push_back(Json{{"id", "s1"}, {"text", std::string(30000, 'x')}});
  items.push_back(Json{{"id", "s2"}, {"text", std::string(30000, 'x')}});
  items.push_back(Json{{"id", "s3"}, {"text", std::string(30000, 'x')}});
  a["_inbox"] = items;
  Store s = store_with_agent(a);
  auto first = inbox::read_inbox_leased(s, "a", std::nullopt, false, std::nullopt);
  ASSERT_EQ(first.items.size(), 1u);
  EXPECT_EQ(first.items[0]["id"], "big");
  auto second = inbox::read_inbox_leased(s, "a", std::nullopt, false, first.lease);
  EXPECT_EQ(second.items.size(), 2u);
  EXPECT_EQ(second.remaining, 1u);
}

TEST(Inbox, StalePendingBatchIsDropped) {
  Json a = agent_with(2, 0);
  a["_inbox_pending"] = 5;
  a["_inbox_pending_lease"] = "old";
  Store s = store_with_agent(a);
  auto r = inbox::read_inbox_leased(s, "a", std::nullopt, false, std::nullopt);
  EXPECT_EQ(r.items.size(), 2u);
  EXPECT_NE(r.lease, std::optional<std::string>("old"));
  EXPECT_EQ(s.snapshot().agents["a"]["_inbox_pending"], 2);
  EXPECT_TRUE(s.dirty());
}

// A live pane as a test registers it: a real registry entry whose channel the
// test reads.
struct TestPane {
  std::shared_ptr<agent_pty::TerminalChannel> channel = std::make_shared<agent_pty::TerminalChannel>();
  agent_pty::AgentInjectHandle handle{agent_pty::TerminalEndpoint{channel}, std::chrono::steady_clock::now()};
  std::string id;
  explicit TestPane(std::string agent) : id(std::move(agent)) { agent_pty::PANE_REGISTRY.insert(id, handle); }
  ~TestPane() { agent_pty::unregister_pane(id, handle.created_at()); }
};

TEST(Delivery, StoredThenTypedIntoTheLivePane) {
  Store s = store_with(R"({"agents":{"a":{"id":"a"},"lead":{"id":"lead","is_lead":true},"l2":{"id":"l2","is_lead":1}}})");
  TestPane pane("a");
  auto d = delivery::deliver(s, "a", "fix the build\r\nthen run the tests\n", "chat:Conductor:a:deadbeef", true);
  EXPECT_TRUE(std::holds_alternative<delivery::Injected>(d));
  EXPECT_TRUE(s.dirty());
  auto msg = pane.channel->try_recv();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->data, "fix the build then run the tests");
  auto stored = s.snapshot().agents["a"]["_inbox"];
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["from"], "Conductor");
  EXPECT_EQ(stored[0]["kind"], "chat");

  // Without the inject flag it is only queued.
  EXPECT_TRUE(std::holds_alternative<delivery::Queued>(delivery::deliver(s, "a", "x", "task:a:1", false)));
  EXPECT_FALSE(pane.channel->try_recv());

  // A lead is never typed into here; "is_lead" must be exactly true.
  TestPane lead_pane("lead");
  EXPECT_TRUE(std::holds_alternative<delivery::Queued>(delivery::deliver(s, "lead", "x", "chat:Conductor:lead:1", true)));
  EXPECT_FALSE(lead_pane.channel->try_recv());
  TestPane l2("l2");
  EXPECT_TRUE(std::holds_alternative<delivery::Injected>(delivery::deliver(s, "l2", "x", "chat:Conductor:l2:1", true)));
}

TEST(Delivery, NotInjectedWhenThePaneIsMissingDownOrGone) {
  Store s = store_with(R"({"agents":{"a":{"id":"a"},"b":{"id":"b"},"c":{"id":"c"}}})");
  EXPECT_TRUE(std::holds_alternative<delivery::NotInjected>(delivery::deliver(s, "a", "x", "chat:C:a:1", true)));

  TestPane down("b");
  down.handle.set_alive(false);
  EXPECT_TRUE(std::holds_alternative<delivery::NotInjected>(delivery::deliver(s, "b", "x", "chat:C:b:1", true)));
  EXPECT_FALSE(down.channel->try_recv());

  TestPane gone("c");
  gone.channel->close();
  EXPECT_TRUE(std::holds_alternative<delivery::NotInjected>(delivery::deliver(s, "c", "x", "chat:C:c:1", true)));
  // Still stored in every case.
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(s.snapshot().agents[id]["_inbox"].size(), 1u) << id;
}

TEST(Delivery, RefusalsChangeNothing) {
  Store s = store_with_agent(agent_with(200, 0));
  auto big = delivery::deliver(s, "nobody", std::string(16385, 'x'), "chat:C:x:1", true);
  ASSERT_TRUE(std::holds_alternative<delivery::TooLarge>(big));
  EXPECT_EQ(std::get<delivery::TooLarge>(big).size, 16385u);
  EXPECT_TRUE(std::holds_alternative<delivery::NoSuchAgent>(delivery::deliver(s, "nobody", "x", "chat:C:x:1", true)));
  auto full = delivery::deliver(s, "a", "x", "chat:C:a:1", true);
  ASSERT_TRUE(std::holds_alternative<delivery::InboxFull>(full));
  EXPECT_EQ(std::get<delivery::InboxFull>(full).unread, 200u);
  EXPECT_FALSE(delivery::is_delivered(full));
  EXPECT_FALSE(s.dirty());
}

TEST(Delivery, StructuredPaneGetsThePromptFlattened) {
  Store s = store_with(R"({"agents":{"s":{"id":"s"}}})");
  auto prompts = std::make_shared<agent_pty::PromptChannel>();
  auto handle = agent_pty::register_structured_pane("s", prompts);
  EXPECT_TRUE(std::holds_alternative<delivery::Injected>(delivery::deliver(s, "s", " a\nb ", "chat:C:s:1", true)));
  EXPECT_EQ(prompts->try_recv(), std::optional<std::string>("a b"));
  agent_pty::unregister_pane("s", handle.created_at());
  EXPECT_FALSE(agent_pty::PANE_REGISTRY.get("s"));
}

}  // namespace
