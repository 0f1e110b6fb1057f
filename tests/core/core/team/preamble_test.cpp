// The launch preamble from fixture states: whole texts against golden files
// (one line each, byte for byte), the roster's shrinking forms and the cap.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_tasks.hpp"
#include "backend/engine_driver.hpp"
#include "backend/keys.hpp"
#include "core/state/store.hpp"
#include "core/team/preamble.hpp"
#include "core/team/preamble_texts.hpp"
#include "media_tracker.hpp"
#include "model/engine.hpp"
#include "panes/structured.hpp"
#include "plugins.hpp"
#include "support/env.hpp"
#include "util/utf8.hpp"
#include "webpane.hpp"

namespace {

using Json = nlohmann::ordered_json;
using core::store::RawState;
namespace pre = core::preamble;

// Every process-wide switch the preamble reads, off again after the test.
class Preamble : public ::testing::Test {
 protected:
  void TearDown() override {
    agent_tasks::ENABLED = false;
    media_tracker::ENABLED = false;
    media_tracker::DECLARED_ROUTE = false;
    plugins::FAL_ENABLED = false;
    plugins::TOPAZ_ENABLED = false;
    plugins::HI3D_ENABLED = false;
    plugins::topaz::AUTH_MODE = 0;
    plugins::hi3d::AUTH_MODE = 0;
    plugins::hi3d::CREDENTIALS_SAVED = false;
    plugins::ADOBE_APP_DETECTED = false;
    webpane::publish_agent_cdp_endpoint(std::nullopt);
    ::structured::install_catalog_protocols({});
  }

  static Json agent(const char* id, const char* name, const char* ws, Json extra = Json::object()) {
    Json a = {{"id", id}, {"name", name}, {"workspace_id", ws}, {"model", "m1"}};
    a.update(extra);
    return a;
  }

  // Alpha has a Lead (Ann), Bob the reviewer linked to Cleo, Cleo the
  // builder who links back to Bob; Beta has two independent agents, Ida in
  // the shared folder and Jo in a folder of its own, and Kai in Ida's.
  static RawState fixture() {
    RawState st;
    st.workspaces = {{"w1", {{"id", "w1"}, {"name", "Alpha"}, {"path", "/work/alpha"}}},
                     {"w2", {{"id", "w2"}, {"name", "Beta"}, {"path", "/work/beta"}}}};
    st.agents = {
        {"a1", agent("a1", "Ann", "w1", {{"is_lead", true}, {"task", "Plan goal g1"}})},
        {"a2", agent("a2", "Bob", "w1",
                     {{"role", "reviewer"}, {"cwd", " /work/alpha/bob "}, {"links", {"a3", 7}},
                      {"task", "Review the parser"}})},
        {"a3", agent("a3", "Cleo", "w1", {{"role", "builder"}, {"tier", "smart"}, {"links", {"a2"}}})},
        {"a4", agent("a4", "Dee", "w1", {{"role", "Reviewer"}, {"engine", "custom:acp"}})},
        {"b1", agent("b1", "Ida", "w2", {{"role", "tester"}, {"task", "Fuzz the reader"}})},
        {"b2", agent("b2", "Jo", "w2", {{"cwd", "/work/jo"}})},
        {"b3", agent("b3", "Kai", "w2")},
    };
    return st;
  }

  static std::string of(const RawState& st, const std::string& id) {
    auto p = pre::build_preamble(st, id);
    EXPECT_TRUE(p.has_value()) << id;
    return p.value_or("");
  }

  // Compares with tests/fixtures/preamble/<name>.txt; a missing file is
  // written (and the test fails) so that a new golden can be reviewed.
  static void golden(const std::string& name, const std::string& text) {
    const auto path = test_support::source_dir() / "tests/fixtures/preamble" / (name + ".txt");
    EXPECT_EQ(text.find('\n'), std::string::npos) << name;
    EXPECT_EQ(text.find('\r'), std::string::npos) << name;
    EXPECT_LE(text.size(), pre::PREAMBLE_CAP) << name;
    if (!std::filesystem::exists(path)) {
      test_support::write_file(path, text);
      ADD_FAILURE() << "wrote the missing golden " << path;
      return;
    }
    EXPECT_EQ(text, test_support::read_file(path)) << name;
  }
};

TEST_F(Preamble, WholeTextsMatchTheirGoldens) {
  const RawState st = fixture();
  golden("member_reviewer", of(st, "a2"));
  golden("lead", of(st, "a1"));
  golden("independent_shared_folder", of(st, "b1"));
  golden("independent_own_folder", of(st, "b2"));
  model::EngineInfo acp;
  acp.id = "custom:acp";
  acp.protocol = "acp";
  ::structured::install_catalog_protocols({acp});
  golden("structured_member", of(st, "a4"));
}

TEST_F(Preamble, TheTasksDisplayParagraphFollowsItsSwitch) {
  const RawState st = fixture();
  for (const char* id : {"a2", "b2"}) {
    agent_tasks::ENABLED = false;
    EXPECT_EQ(of(st, id).find(pre::TASKS_DISPLAY_INSTRUCTION), std::string::npos) << id;
    agent_tasks::ENABLED = true;
    const std::string on = of(st, id);
    EXPECT_NE(on.find("  " + std::string(pre::TASKS_DISPLAY_INSTRUCTION)), std::string::npos) << id;
  }
  agent_tasks::ENABLED = true;
  golden("member_tasks_display", of(st, "a2"));
}

TEST_F(Preamble, IntegrationParagraphsWithTheirSwitchesOn) {
  ASSERT_TRUE(backend::keys::save_entry("plugin-fal", "fal-key").has_value());
  ASSERT_TRUE(backend::keys::save_entry("plugin-topaz", "tz-key").has_value());
  RawState st = fixture();
  st.agents["b2"]["browser_mode"] = "shared";
  agent_tasks::ENABLED = true;
  media_tracker::ENABLED = true;
  media_tracker::DECLARED_ROUTE = true;
  plugins::FAL_ENABLED = true;
  plugins::TOPAZ_ENABLED = true;
  plugins::HI3D_ENABLED = true;
  plugins::hi3d::CREDENTIALS_SAVED = true;
  plugins::ADOBE_APP_DETECTED = true;
  webpane::publish_agent_cdp_endpoint("ws://127.0.0.1:9222/devtools/browser/x", webpane::SHARED_BROWSER_EMBEDDED);
  golden("independent_integrations_api", of(st, "b2"));
  plugins::topaz::AUTH_MODE = 1;
  plugins::hi3d::AUTH_MODE = 1;
  webpane::publish_agent_cdp_endpoint("ws://127.0.0.1:9222/devtools/browser/x", 1);
  const std::string web = of(st, "b2");
  golden("independent_integrations_web", web);
  EXPECT_EQ(web.find(pre::texts::EMBEDDED_BROWSER), std::string::npos);
  EXPECT_NE(web.find(pre::texts::OWN_TAB), std::string::npos);
  // Media needs both of its switches; the API paragraphs need their keys.
  media_tracker::DECLARED_ROUTE = false;
  plugins::topaz::AUTH_MODE = 0;
  ASSERT_TRUE(backend::keys::save_entry("plugin-topaz", "").has_value());
  const std::string fewer = of(st, "b2");
  EXPECT_EQ(fewer.find(pre::texts::MEDIA), std::string::npos);
  EXPECT_EQ(fewer.find("Topaz"), std::string::npos);
}

TEST_F(Preamble, UnrealWorkspaces) {
  RawState st = fixture();
  Json& ws = st.workspaces["w2"];
  ws["ue5"] = true;
  ws["uproject"] = "/work/beta/Beta.uproject";
  ws["ue_engine"] = "5.8";
  ws["vcs"] = "perforce";
  golden("unreal_no_mcp", of(st, "b2"));
  const std::string none = of(st, "b2");
  EXPECT_NE(none.find("UNREAL ENGINE 5 WORKSPACE. Project \"Beta\""), std::string::npos);
  EXPECT_NE(none.find("No Unreal MCP backend is configured for this workspace."), std::string::npos);
  EXPECT_EQ(none.find("This is Epic's NATIVE"), std::string::npos);

  ws["vcs"] = "svn";
  ws["mcp"] = {{"flavor", "native"}, {"name", "UE Editor"}, {"def", {{"command", "/bin/sh"}}}};
  const std::string usable = of(st, "b2");
  golden("unreal_native_usable", usable);
  EXPECT_NE(usable.find("mcp__" + backend::engine_driver::safe_mcp_id("UE Editor") + "__*"), std::string::npos);

  ws["mcp"] = {{"flavor", "bridge"}, {"name", "ue"}, {"def", {{"command", "/nonexistent/ue-mcp"}}}};
  golden("unreal_unusable", of(st, "b2"));
}

TEST_F(Preamble, ValueConventionsAndFolders) {
  struct Case {
    Json value;
    std::string shown;
    bool truthy;
  };
  const std::vector<Case> cases = {
      {nullptr, "None", false},  {true, "True", true},    {false, "False", false}, {0, "0", false},
      {3, "3", true},            {1.5, "1.5", true},      {"", "", false},         {"x", "x", true},
      {Json::array(), "[]", false}, {{1, "a"}, "[1,\"a\"]", true}, {Json::object(), "{}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pre::py_str(c.value), c.shown) << c.value.dump();
    EXPECT_EQ(pre::truthy(Json{{"k", c.value}}, "k"), c.truthy) << c.value.dump();
  }
  EXPECT_FALSE(pre::truthy(Json::object(), "k"));
  EXPECT_EQ(pre::agent_engine(Json{{"engine", "  "}}, Json{{"engine", " codex "}}), " codex ");
  EXPECT_EQ(pre::agent_engine(Json::object(), Json::object()), "claude-code");
  EXPECT_EQ(pre::agent_engine(Json{{"engine", " opencode "}}, Json::object()), "opencode");
  EXPECT_EQ(pre::agent_cwd(Json{{"cwd", " /x "}}, Json{{"path", "/ws"}}), "/x");
  EXPECT_EQ(pre::agent_cwd(Json::object(), Json{{"path", "/ws"}}), "/ws");
  EXPECT_EQ(pre::build_preamble(fixture(), "nobody"), std::nullopt);
  RawState odd = fixture();
  odd.agents["a9"] = "not an object";
  EXPECT_EQ(pre::build_preamble(odd, "a9"), std::nullopt);
}

TEST_F(Preamble, RosterEntriesAndCollaborators) {
  const RawState st = fixture();
  const std::string bob = of(st, "a2");
  EXPECT_EQ(bob.rfind("You are \"Bob\", one of several AI agents collaborating in shared workspace \"Alpha\". "
                      "Your working folder is /work/alpha/bob; the shared workspace and board root is /work/alpha.  "
                      "Teammates here: Ann [m1]: Plan goal g1; Cleo [m1] \u2014 Senior builder: idle; ",
                      0),
            0u)
      << bob.substr(0, 400);
  EXPECT_NE(bob.find("Direct collaborators: Cleo (a3) \u2014 coordinate with them via send_message."),
            std::string::npos);
  EXPECT_NE(bob.find(pre::texts::REVIEWER), std::string::npos);
  EXPECT_NE(bob.find("HEARTBEAT (cheap, and not a message):"), std::string::npos);
  EXPECT_NE(bob.find("one of investigating, implementing, reviewing, waiting \u2014 about every 5 minutes"),
            std::string::npos);
  // "Reviewer" is no role id: its own line, and no reviewer paragraph.
  const std::string dee = of(st, "a4");
  EXPECT_NE(dee.find("Your role on this team: Reviewer."), std::string::npos);
  EXPECT_EQ(dee.find(pre::texts::REVIEWER), std::string::npos);

  // Task cuts: 121 bytes shown as 120 and an ellipsis, 120 bytes whole.
  Json t121 = agent("x", "X", "w", {{"task", std::string(121, 't')}});
  Json t120 = agent("y", "Y", "w", {{"task", std::string(120, 't')}});
  auto rows = pre::build_roster({&t121, &t120}, 120);
  EXPECT_EQ(rows[0], "X [m1]: " + std::string(120, 't') + "\u2026");
  EXPECT_EQ(rows[1], "Y [m1]: " + std::string(120, 't'));
  Json bare = {{"name", "Bob"}};
  EXPECT_EQ(pre::build_roster({&bare}, 120)[0], "Bob []: idle");

  RawState alone;
  alone.workspaces = {{"w", {{"id", "w"}, {"name", "Solo"}}}};
  alone.agents = {{"l", agent("l", "L", "w", {{"is_lead", true}})}};
  EXPECT_NE(of(alone, "l").find("  Teammates here: none yet.  "), std::string::npos);
}

TEST_F(Preamble, TheRosterShrinksToFitTheCap) {
  RawState st;
  st.workspaces = {{"w", {{"id", "w"}, {"name", "Big"}, {"path", "/big"}}}};
  st.agents = {{"lead", agent("lead", "Lead", "w", {{"is_lead", true}})}};
  for (int i = 0; i < 200; ++i) {
    const std::string id = "m" + std::to_string(i);
    st.agents[id] = agent(id.c_str(), ("Mate" + std::to_string(i)).c_str(), "w",
                          {{"task", std::string(299, 'x') + "\n"}});
  }
  const std::string text = of(st, "lead");
  EXPECT_LE(text.size(), pre::PREAMBLE_CAP);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const auto roster_end = text.find(" more.  ");
  ASSERT_NE(roster_end, std::string::npos);
  const auto plus = text.rfind("; +", roster_end);
  ASSERT_NE(plus, std::string::npos);
  const int more = std::stoi(text.substr(plus + 3, roster_end - plus - 3));
  EXPECT_GT(more, 0);
  EXPECT_LT(more, 200);

  // The forms in order, against budgets made to fit each.
  std::vector<Json> mates;
  for (int i = 0; i < 10; ++i)
    mates.push_back(agent("z", ("N" + std::to_string(i)).c_str(), "w", {{"task", std::string(150, 'y')}}));
  std::vector<const Json*> ptrs;
  for (const auto& m : mates) ptrs.push_back(&m);
  auto joined = [&](std::size_t limit) {
    auto rows = pre::build_roster(ptrs, limit);
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "; " : "") + rows[i];
    return out;
  };
  for (std::size_t limit : {120u, 80u, 40u, 20u})
    EXPECT_EQ(pre::roster_text(ptrs, joined(limit).size()), joined(limit)) << limit;
  // Last resort: whole entries within the budget less 20 bytes.
  const auto full = pre::build_roster(ptrs, 120);
  ASSERT_GT(joined(20).size(), full[0].size() + 20);
  EXPECT_EQ(pre::roster_text(ptrs, full[0].size() + 20), full[0] + "; +9 more");
  EXPECT_EQ(pre::roster_text(ptrs, 2 * full[0].size() + 22), full[0] + "; " + full[1] + "; +8 more");
  EXPECT_EQ(pre::roster_text(ptrs, 10), "; +10 more");
}

TEST_F(Preamble, TheCapCutsBeforeAMultiByteCharacter) {
  // 12287 ASCII bytes, then a three-byte character across byte 12288.
  std::string text(12287, 'a');
  text += "\u20ac";
  ASSERT_EQ(text.size(), 12290u);
  EXPECT_EQ(pre::cap_preamble(text), std::string(12287, 'a') +
                                          "\u2026 [preamble truncated at 12288 bytes to fit the process command line]");
  EXPECT_EQ(pre::cap_preamble(std::string(12288, 'b')), std::string(12288, 'b'));
}

TEST_F(Preamble, InsertedLineBreaksBecomeSpaces) {
  RawState st = fixture();
  st.agents["b2"]["task"] = "line one\r\nline two\nline three";
  const std::string text = of(st, "b2");
  EXPECT_NE(text.find("Your current assigned task: line one line two line three."), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
