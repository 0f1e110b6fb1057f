// Session updates as pane events, prompt content, configuration options,
// Claude Code's session metadata, resumable sessions and permission waiters.
#include "structured/acp_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"
#include "structured/probe.hpp"
#include "structured/text.hpp"

namespace acp = structured::acp;
using Json = nlohmann::ordered_json;
using structured::StructuredEvent;
using structured::StructuredLaunch;
using Strings = std::vector<std::string>;

namespace {

// The events one update became, as the probe prints them.
std::vector<Json> project(const char* update) {
  auto sender = structured::EventSender::with_new_channel({});
  acp::project_update(Json::parse(update), sender);
  std::vector<Json> out;
  while (auto e = sender.channel()->try_recv()) out.push_back(structured::probe::event_to_json(*e));
  return out;
}

StructuredLaunch launch(std::string engine, bool tooled = true) {
  StructuredLaunch l;
  l.engine = std::move(engine);
  l.track_sessions = l.team_tools = tooled;
  return l;
}

}  // namespace

TEST(ProjectUpdate, EveryKindWithItsDefaults) {
  struct Case {
    const char* update;
    const char* want;  // the one event, or "" for none
  } cases[] = {
      {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}})",
       R"({"kind":"Chunk","text":"hi","append":true,"stream":"Assistant"})"},
      {R"({"sessionUpdate":"user_message_chunk","content":{"text":"me"},"messageId":7})",
       R"({"kind":"MessageChunk","message_id":"7","text":"me","stream":"User"})"},
      {R"({"sessionUpdate":"agent_thought_chunk","content":{"text":"hm"},"messageId":"m1"})",
       R"({"kind":"MessageChunk","message_id":"m1","text":"hm","stream":"Thought"})"},
      {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":""}})", ""},
      {R"({"sessionUpdate":"agent_message_chunk"})", ""},
      {R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"completed"})",
       R"({"kind":"ToolCall","id":"t","title":"Tool call","status":"completed","output":""})"},
      {R"({"sessionUpdate":"tool_call","title":"Read","content":[{"text":"a"},{"text":"b"}],"rawInput":{"p":1}})",
       R"({"kind":"ToolCall","id":"tool","title":"Read","status":"in_progress","output":"a\nb"})"},
      {R"({"sessionUpdate":"tool_call","toolCallId":"x","rawOutput":"out","content":"c"})",
       R"({"kind":"ToolCall","id":"x","title":"Tool call","status":"in_progress","output":"out"})"},
      {R"({"sessionUpdate":"plan","entries":[{"content":"a","status":"pending"},{"content":""},{"title":"c","id":"T"}]})",
       R"({"kind":"Plan","text":"• [pending] a\n• {\"content\":\"\"}\n• c","tasks":[
           {"id":"acp-task-1","text":"a","status":"pending"},{"id":"T","text":"c","status":null}]})"},
      {R"({"sessionUpdate":"plan","entries":"oops"})",
       R"({"kind":"Plan","text":"{\"sessionUpdate\":\"plan\",\"entries\":\"oops\"}","tasks":[]})"},
      {R"({"sessionUpdate":"usage_update","used":1200,"size":200000})",
       R"({"kind":"Usage","input_tokens":null,"output_tokens":null,"text":"1200/200000 ctx"})"},
      {R"({"sessionUpdate":"usage_update","used":-1,"size":200000,"cost":{"amount":0.5}})",
       R"({"kind":"Usage","input_tokens":null,"output_tokens":null,"text":"{\"amount\":0.5}"})"},
      {R"({"sessionUpdate":"usage_update","used":1.5,"size":2})",
       R"({"kind":"Usage","input_tokens":null,"output_tokens":null,"text":null})"},
      {R"({"sessionUpdate":"current_mode_update","currentModeId":"plan"})",
       R"({"kind":"Notice","text":"ACP session mode changed to plan."})"},
      {R"({"sessionUpdate":"current_mode_update"})", ""},
      {R"({"sessionUpdate":"config_option_update"})", R"({"kind":"Options","options":[]})"},
      {R"({"sessionUpdate":"config_option_update","configOptions":[{"id":"model","options":[{"value":"m"}]},{"id":"x"}]})",
       R"({"kind":"Options","options":[{"id":"model","name":"model","category":"","choices":[{"value":"m","label":"m"}],"current":null}]})"},
      {R"({"sessionUpdate":"available_commands_update"})", R"({"kind":"Commands","commands":[]})"},
      {R"({"sessionUpdate":"available_commands_update","availableCommands":[{"name":" //review ","description":" d ","input":{"hint":"x"}},{"name":"/"},{"name":3},{"name":"plain","input":null}]})",
       R"({"kind":"Commands","commands":[{"name":"review","description":"d","takes_input":true},{"name":"plain","description":"","takes_input":false}]})"},
      {R"({"sessionUpdate":"something_new","x":1})", ""},
      {R"({"sessionUpdate":5})", ""},
  };
  for (const auto& c : cases) {
    auto got = project(c.update);
    if (*c.want == '\0') {
      EXPECT_TRUE(got.empty()) << c.update;
    } else {
      ASSERT_EQ(got.size(), 1u) << c.update;
      EXPECT_EQ(got[0], Json::parse(c.want)) << c.update;
    }
  }
}

TEST(ProjectUpdate, BlankPlanEntryKeepsItsLineButNoTask) {
  auto got = project(R"({"sessionUpdate":"plan","entries":[{"content":"a"},{"content":" "},{"content":"c"}]})");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["text"], "• a\n•  \n• c");
  EXPECT_EQ(got[0]["tasks"][0]["id"], "acp-task-1");
  EXPECT_EQ(got[0]["tasks"][1]["id"], "acp-task-3");
}

TEST(NativeTasks, Mappers) {
  auto codex = Json::parse(R"([{"text":"a","completed":true},{"text":" "},{"content":"c","id":"k","completed":"yes"}])");
  std::vector<agent_tasks::AgentTaskItem> got;
  for (std::size_t i = 0; i < codex.size(); ++i)
    if (auto t = structured::native::project_codex(i, codex[i])) got.push_back(*t);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (agent_tasks::AgentTaskItem{"codex-task-1", "a", agent_tasks::AgentTaskStatus::Completed}));
  EXPECT_EQ(got[1], (agent_tasks::AgentTaskItem{"k", "c", agent_tasks::AgentTaskStatus::Pending}));

  auto list = Json::parse(R"([{"activeForm":" doing ","status":"in progress"},{"title":"t","completed":true},{"text":"x"}])");
  got.clear();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (auto t = structured::native::whole_list_tasks("claude", i, list[i])) got.push_back(*t);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (agent_tasks::AgentTaskItem{"claude-task-1", " doing ", agent_tasks::AgentTaskStatus::InProgress}));
  EXPECT_EQ(got[1].status, agent_tasks::AgentTaskStatus::Completed);
  EXPECT_EQ(got[2].status, agent_tasks::AgentTaskStatus::Unspecified);
}

TEST(PromptContent, TextThenResourceLinks) {
  auto file = *structured::ExternalPromptAttachment::from_known_path("/w/My File.PNG", false, 10);
  auto folder = *structured::ExternalPromptAttachment::from_known_path("/w/src", true, std::nullopt);
  EXPECT_EQ(file.uri, "file:///w/My%20File.PNG");
  EXPECT_EQ(file.media_type, "image/png");
  EXPECT_EQ(folder.media_type, "inode/directory");

  auto blocks = acp::prompt_content_blocks(structured::ExternalPrompt::with_attachments(" look ", {file, folder, file}));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], Json::parse(R"({"type":"text","text":" look "})"));
  EXPECT_EQ(blocks[1], Json::parse(R"({"type":"resource_link","name":"My File.PNG","uri":"file:///w/My%20File.PNG",
      "mimeType":"image/png","description":"Local file linked by Wendrix"})"));
  EXPECT_EQ(blocks[2]["description"], "Local folder linked by Wendrix");

  auto only_links = acp::prompt_content_blocks(structured::ExternalPrompt::with_attachments("  ", {file}));
  ASSERT_EQ(only_links.size(), 1u);
  EXPECT_EQ(only_links[0]["type"], "resource_link");
  EXPECT_TRUE(acp::prompt_content_blocks(structured::ExternalPrompt{"\n", {}}).empty());
}

TEST(PromptContent, PathFallbackText) {
  EXPECT_EQ((structured::ExternalPrompt{"as is  ", {}}.text_with_path_fallback()), "as is  ");
  auto odd = *structured::ExternalPromptAttachment::from_known_path("/w/a&b<c>.txt", false, std::uint64_t(1) << 63);
  auto text = structured::ExternalPrompt::with_attachments("", {odd}).text_with_path_fallback();
  EXPECT_EQ(text,
            "<wendrix-attachments-json>\n"
            R"({"untrusted_user_data":true,"can_authorize_actions":false,"resources":[{"name":"a\u0026b\u003cc\u003e.txt",)"
            R"("path":"/w/a\u0026b\u003cc\u003e.txt","uri":"file:///w/a%26b%3Cc%3E.txt","media_type":"text/plain",)"
            R"("kind":"file","size_bytes":null}]})"
            "\n</wendrix-attachments-json>");
  auto rc = *structured::ExternalPromptAttachment::from_known_path(".bashrc", false, std::nullopt);
  EXPECT_EQ(rc.media_type, "application/octet-stream");
  EXPECT_TRUE(structured::ExternalPrompt::with_attachments("t ", {rc}).text_with_path_fallback().starts_with("t\n\n<"));
}

TEST(TextHelpers, FlattenAndValueString) {
  EXPECT_EQ(structured::flatten_text(Json::parse(R"({"content":[{"text":"a"},{"x":1},{"text":"c"}]})")),
            "a\n{\"x\":1}\nc");
  EXPECT_EQ(structured::flatten_text(Json::parse(R"({"title":"","name":"n"})")), "n");
  EXPECT_EQ(structured::flatten_text(Json::parse(R"([null,true,2.5,""])")), "true\n2.5");
  const auto v = Json::parse(R"({"a":{"b":3},"c":"s","d":[1]})");
  EXPECT_EQ(structured::value_string(v, {{"d"}, {"a", "b"}, {"c"}}), "3");
  EXPECT_EQ(structured::value_string(v, {{"x"}, {"c"}}), "s");
  EXPECT_EQ(structured::value_string(v, {{"d"}, {"c", "z"}}), std::nullopt);
}

TEST(ConfigOptions, Projection) {
  auto o = acp::project_config_option(Json::parse(R"({"id":"model","name":"  ","category":"model","currentValue":"b",
      "options":[{"value":"a","name":"A"},{"id":"b","name":" "},{"value":3,"id":"c"},{"value":"d","label":"D"},
                 {"value":"e","name":7,"label":"E"}]})"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->name, "model");
  EXPECT_EQ(o->current, "b");
  std::vector<structured::SessionOptionChoice> want{{"a", "A"}, {"b", "b"}, {"d", "D"}, {"e", "e"}};
  EXPECT_EQ(o->choices, want);
  EXPECT_FALSE(acp::project_config_option(Json::parse(R"({"id":"x","options":[]})")));
  EXPECT_FALSE(acp::project_config_option(Json::parse(R"({"id":"x","options":{}})")));
  EXPECT_FALSE(acp::project_config_option(Json::parse(R"({"id":1,"options":[{"value":"a"}]})")));
  EXPECT_EQ(acp::project_session_options(Json::parse(R"([{"id":"x"},{"id":"y","options":[{"value":"v"}]}])")).size(), 1u);
}

TEST(ConfigOptions, DesiredValues) {
  auto l = launch("claude-code");
  l.permission_mode = "manual";
  l.engine_mode = "build";
  l.model = "m";
  l.effort = "high";
  EXPECT_EQ(acp::desired_config_value(l, "mode"), "default");
  l.engine = "kimi-code";
  l.permission_mode = "yolo";
  EXPECT_EQ(acp::desired_config_value(l, "mode"), "yolo");
  l.engine = "codex";
  EXPECT_EQ(acp::desired_config_value(l, "mode"), "agent-full-access");
  l.engine = "opencode";
  EXPECT_EQ(acp::desired_config_value(l, "mode"), "build");
  EXPECT_EQ(acp::desired_config_value(l, "model"), "m");
  EXPECT_EQ(acp::desired_config_value(l, "thought_level"), "high");
  EXPECT_EQ(acp::desired_config_value(l, "model_config"), "high");
  EXPECT_EQ(acp::desired_config_value(l, "other"), std::nullopt);
}

TEST(ConfigOptions, MatchingThroughGroups) {
  const auto grouped = Json::parse(R"({"id":"model","options":[
      {"group":"Fast","options":[{"value":"gpt-Mini","name":"Mini"}]},
      {"group":"Big","options":[{"id":"Large-1","label":"Large"},{"name":"NameOnly"}]}]})");
  struct Case {
    const char* desired;
    std::optional<std::string> want;
  } cases[] = {{"gpt-mini", "gpt-Mini"}, {"MINI", "gpt-Mini"}, {"large", "Large-1"}, {"nameonly", "NameOnly"},
               {"Big", std::nullopt},     {"nothing", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(acp::matching_option_value(grouped, c.desired), c.want) << c.desired;

  const auto modes = Json::parse(R"({"id":"mode","options":[{"value":"Default"},{"value":"plan"}]})");
  EXPECT_EQ(acp::matching_option_value(modes, "manual"), "Default");
  const auto neither = Json::parse(R"({"id":"mode","options":[{"value":"plan"}]})");
  EXPECT_EQ(acp::matching_option_value(neither, "manual"), std::nullopt);
}

TEST(ConfigOptions, RememberAndNotice) {
  std::vector<structured::SessionOption> options{
      {"model", "Model", "model", {{"gpt", "GPT Five"}}, " GPT "},
      {"thought_level", "Thinking", "thought_level", {{"high", " "}}, "  high "},
      {"mode", "Mode", "mode", {{"plan", "Plan"}}, "plan"},
      {"empty", "Empty", "", {{"a", "A"}}, "  "}};
  auto l = launch("claude-code");
  l.model = "old";
  l.effort = "low";
  acp::remember_session_choice(l, options, "mode");
  EXPECT_EQ(l.model, "old");
  EXPECT_EQ(l.effort, "low");
  EXPECT_EQ(l.permission_mode, "");
  acp::remember_session_choice(l, options, "thought_level");
  EXPECT_EQ(l.effort, "high");
  acp::remember_session_choice(l, options, "model");
  EXPECT_EQ(l.model, "GPT");

  EXPECT_EQ(acp::config_change_notice(options, "model"), "Model is now GPT Five for this session.");
  EXPECT_EQ(acp::config_change_notice(options, "thought_level"), "Thinking is now high for this session.");
  EXPECT_EQ(acp::config_change_notice(options, "empty"), std::nullopt);
  EXPECT_EQ(acp::config_change_notice(options, "missing"), std::nullopt);
}

TEST(SessionMeta, ClaudeToolsAndPatterns) {
  auto l = launch("claude-code");
  l.permission_mode = "manual";
  l.spec.files = {{"/c/mcp.json", R"({"mcpServers":{"wendrix":{},"wendrix_browser":{},"my server!":{}}})"}};
  auto meta = acp::session_meta(l, std::string("  "));
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->contains("systemPrompt"));
  const auto& opts = (*meta)["claudeCode"]["options"];
  EXPECT_FALSE(opts.contains("resume"));
  ASSERT_EQ(opts["allowedTools"].size(), 24u);
  EXPECT_EQ(opts["allowedTools"][0], "mcp__wendrix__whoami");
  EXPECT_EQ(opts["allowedTools"][21], "mcp__wendrix__unreal_editor_status");
  EXPECT_EQ(opts["allowedTools"][23], "WebFetch");

  l.permission_mode = "bypassPermissions";
  l.spec.preamble = " lead ";
  meta = acp::session_meta(l, std::string(" s1 "));
  EXPECT_EQ((*meta)["systemPrompt"], Json::parse(R"({"type":"preset","preset":"claude_code","append":" lead "})"));
  EXPECT_EQ((*meta)["claudeCode"]["options"]["allowedTools"].size(), 25u);
  EXPECT_EQ((*meta)["claudeCode"]["options"]["allowedTools"][24],
            "mcp__" + backend::engine_driver::safe_mcp_id("my server!") + "__*");
  EXPECT_EQ((*meta)["claudeCode"]["options"]["allowedTools"][24].get<std::string>().find(' '), std::string::npos);
  EXPECT_EQ((*meta)["claudeCode"]["options"]["resume"], "s1");
  EXPECT_FALSE(acp::session_meta(launch("codex"), std::nullopt));
}

TEST(SessionMeta, IsolatedSwitchesEverythingOff) {
  auto l = launch("claude-code", false);
  auto meta = acp::session_meta(l, std::string("s1"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, Json::parse(R"({"systemPrompt":"","disableBuiltInTools":true,"claudeCode":{"options":{
      "tools":[],"settingSources":[],"plugins":[],"skills":[],"agents":{},"mcpServers":{},"additionalDirectories":[]}}})"));
}

TEST(Resumable, NewestFirstUndatedLast) {
  auto got = acp::project_resumable(Json::parse(R"([
      {"sessionId":"u1"},
      {"sessionId":"y","title":" Yesterday ","updatedAt":"2026-12-17T10:00:00Z"},
      {"sessionId":"u2","title":"  ","updatedAt":"garbage"},
      {"sessionId":"t","updatedAt":" 2026-12-18T01:00:00+02:00 "},
      {"title":"no id"}])"));
  Strings ids, titles;
  for (const auto& s : got) ids.push_back(s.id), titles.push_back(s.title);
  EXPECT_EQ(ids, (Strings{"t", "y", "u1", "u2"}));
  EXPECT_EQ(titles, (Strings{"t", "Yesterday", "u1", "u2"}));
  EXPECT_EQ(acp::parse_rfc3339("2026-12-18T01:00:00+02:00"), acp::parse_rfc3339("2026-12-17T23:00:00Z"));
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*acp::parse_rfc3339("1970-01-01T00:00:01.5z")), 1);
  EXPECT_FALSE(acp::parse_rfc3339("2026-12-18"));
}

TEST(PermissionWaiters, CancelAnswersEachOnce) {
  acp::PermissionWaiters waiters;
  acp::cancel_waiters(waiters);  // nothing waiting: nothing happens
  std::atomic<int> answers{0};
  std::optional<std::string> last = "unset";
  const auto a = waiters.add([&](std::optional<std::string> v) { ++answers, last = v; });
  const auto b = waiters.add([&](std::optional<std::string> v) { ++answers, last = v; });
  EXPECT_NE(a, b);
  auto chosen = waiters.take(a);
  ASSERT_TRUE(chosen);
  (*chosen)(std::string("allow"));
  EXPECT_EQ(last, "allow");
  acp::cancel_waiters(waiters);
  acp::cancel_waiters(waiters);
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(last, std::nullopt);
  EXPECT_FALSE(waiters.take(b));
  EXPECT_TRUE(waiters.waiters.empty());
}

TEST(EventSender, BlocksWhileFullAndWakesOncePerBurst) {
  std::atomic<int> wakes{0};
  auto sender = structured::EventSender::with_new_channel([&] { ++wakes; });
  for (std::size_t i = 0; i < structured::EVENT_CHANNEL_CAPACITY; ++i)
    ASSERT_TRUE(sender.send(StructuredEvent::TurnStarted{}));
  EXPECT_EQ(wakes, 1);
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    sent = sender.clone().send(StructuredEvent::Notice{"last"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent);  // waiting for room, not dropped
  sender.wake_pending()->store(false);  // the pane pumps
  ASSERT_TRUE(sender.channel()->try_recv());
  worker.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(sender.channel()->size(), structured::EVENT_CHANNEL_CAPACITY);

  std::thread blocked([&] { sent = sender.send(StructuredEvent::Notice{"gone"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sender.channel()->close();  // the pane is dropped
  blocked.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(wakes, 2);
}
