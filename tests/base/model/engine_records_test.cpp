#include <gtest/gtest.h>

#include "model/engine.hpp"
#include "model/launch_spec.hpp"
#include "base/model/record_cases.hpp"

using model_test::Case;
using model_test::check_cases;
using model_test::Json;

TEST(EngineCapabilities, ReadRules) {
  check_cases<model::EngineCapabilitiesInfo>({
      {R"({})", ""},
      {R"({"auth":true,"resume":true,"commands":true,"permission_requests":true,"load_session":true})", ""},
      {R"({"resume":true,"session_resume":false})", "duplicate field `session_resume`"},
      {R"({"auth":true,"authentication":true})", "duplicate field `authentication`"},
      {R"({"acp":true,"acp":false})", "duplicate field `acp`", nullptr, true},
      {R"({"sessionLoad":true,"slashCommands":true,"mcpServers":true})", ""},
      {R"({"terminal":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"terminal":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"terminal":null})", "invalid type: null, expected a boolean"},
      {R"([true,true])", ""},
      {R"([true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true])",
       "trailing characters", "invalid length 17, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct EngineCapabilitiesInfo"},
  });
  auto c = sjson::from_text<model::EngineCapabilitiesInfo>(R"({"auth":true,"resume":true,"sessionLoad":true})");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->authentication);
  EXPECT_TRUE(c->session_resume);
  EXPECT_FALSE(c->session_load);
  auto a = sjson::from_text<model::EngineCapabilitiesInfo>("[true,true]");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (model::EngineCapabilitiesInfo{.terminal = true, .acp = true}));
}

TEST(EngineAuthRecords, ReadRules) {
  check_cases<model::EngineAuth>({
      {R"({})", ""},
      {R"({"env":null})", ""},
      {R"({"env":"OPENAI_API_KEY","account":{"x":1}})", ""},
      {R"({"linked":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"linked":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"method":null})", "invalid type: null, expected a string"},
      {R"({"method":""})", ""},
      {R"({"env":5})", "invalid type: integer `5`, expected a string"},
      {R"({"linked":true,"linked":false})", "duplicate field `linked`", nullptr, true},
      {R"([true,"oauth",null])", ""},
  });
  EXPECT_EQ(sjson::from_text<model::EngineAuth>(R"({"linked":true} {})").error().text(),
            "trailing characters at line 1 column 17");
  auto e = sjson::from_text<model::EngineAuth>(R"({"env":"OPENAI_API_KEY"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->env, std::optional<std::string>("OPENAI_API_KEY"));
  auto none = sjson::from_text<model::EngineAuth>(R"({"env":null})");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, model::EngineAuth{});

  using Methods = std::vector<model::EngineAuthMethodInfo>;
  check_cases<Methods>({
      {R"([])", ""},
      {R"([{"id":"x"}])", ""},
      {R"([{"id":"x"},"y"])", "invalid type: string \"y\", expected struct EngineAuthMethodInfo"},
      {R"([{"name":null}])", "invalid type: null, expected a string"},
      {R"([{"id":"a","id":"b"}])", "duplicate field `id`", nullptr, true},
      {R"({})", "invalid type: map, expected a sequence"},
      {R"([["id","Name","desc","kind"]])", ""},
      {R"([["id","Name","desc","kind","x"]])", "trailing characters", "invalid length 5, expected fewer elements in array"},
  });
}

TEST(ModelAndDistributionRecords, ReadRules) {
  check_cases<model::ModelInfo>({
      {R"({})", ""},
      {R"({"efforts":["low","high"],"default_effort":"medium","supportsEffort":true})", ""},
      {R"({"default_effort":null})", "invalid type: null, expected a string"},
      {R"({"efforts":"high"})", "invalid type: string \"high\", expected a sequence"},
      {R"({"efforts":["low",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`", nullptr, true},
      {R"(["m","Model","cloud",["low"]])", ""},
      {R"(["m","Model","cloud","low"])", "invalid type: string \"low\", expected a sequence"},
      {R"(["","","",[],"","","","","x"])", "trailing characters", "invalid length 9, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct ModelInfo"},
  });
  check_cases<model::EngineDistributionInfo>({
      {R"({})", ""},
      {R"({"kind":"npm"})", ""},
      {R"({"type":"npm"})", ""},
      {R"({"kind":"npm","type":"npm"})", "duplicate field `type`"},
      {R"({"type":"npm","kind":"npm"})", "duplicate field `type`"},
      {R"({"managed":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"managed":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"verified":null})", "invalid type: null, expected a boolean"},
      {R"({"args":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"args":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"environment":{"A":"b"}})", ""},
      {R"({"type":"a","type":"b"})", "duplicate field `type`", nullptr, true},
      {R"(["npm","pkg"])", ""},
      {R"(["","","","","","","","","","","",[],false,true,1])", "trailing characters",
       "invalid length 15, expected fewer elements in array"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct EngineDistributionInfo"},
  });
  auto k = sjson::from_value<model::EngineDistributionInfo>(Json::parse(R"({"kind":"npm"})"));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->type, "npm");
  auto list = sjson::from_text<std::vector<model::ModelInfo>>(R"([{"id":"b"},{"id":"a"}])");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].id, "b");
}

TEST(EngineCatalog, ReadRules) {
  check_cases<model::EngineInfo>({
      {R"({})", ""},
      {R"({"displayName":"A","display_name":"B"})", "duplicate field `displayName`"},
      {R"({"latestVersion":"1.2","windows_supported":true,"auth_methods":[{"id":"x"}]})", ""},
      {R"({"authMethods":[],"auth_methods":[]})", "duplicate field `authMethods`"},
      {R"({"featured":null})", "invalid type: null, expected a boolean"},
      {R"({"extra":[1,{"a":null}]})", ""},
      {R"({"capabilities":null})", "invalid type: null, expected struct EngineCapabilitiesInfo"},
      {R"({"source":"x"})", "invalid type: string \"x\", expected struct EngineCatalogSource"},
      {R"({"mode_labels":{"b":"B","a":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"models":[{"default_effort":null}]})", "invalid type: null, expected a string"},
      {R"(["e","Engine"])", ""},
      {R"(5)", "invalid type: integer `5`, expected struct EngineInfo"},
  });
  check_cases<model::EngineCatalogSource>({
      {R"({"refresh_enabled":true})", ""},
      {R"({"refreshEnabled":true,"refresh_enabled":true})", "duplicate field `refreshEnabled`"},
      {R"(null)", "invalid type: null, expected struct EngineCatalogSource"},
  });
  check_cases<model::EngineCatalogResponse>({
      {R"({})", ""},
      {R"({"engines":[]})", ""},
      {R"({"schemaVersion":2})", ""},
      {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema_version":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":2,"schemaVersion":2})", "duplicate field `schema_version`"},
      {R"({"engines":[{},{"featured":null}]})", "invalid type: null, expected a boolean"},
      {R"("x")", "invalid type: string \"x\", expected struct EngineCatalogResponse"},
  });

  auto e = sjson::from_text<model::EngineInfo>(
      R"({"latestVersion":"1.2","windows_supported":true,"mode_labels":{"b":"B","a":"A"},"source":{"refresh_enabled":true}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->latest_version, "1.2");
  EXPECT_TRUE(e->host_supported);
  EXPECT_EQ(e->mode_labels.begin()->first, "a");
  EXPECT_TRUE(e->source.refresh_enabled);
  auto arr = sjson::from_text<model::EngineInfo>(R"(["e","Engine"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->id, "e");
  EXPECT_EQ(arr->display_name, "Engine");
  EXPECT_EQ(arr->capabilities, model::EngineCapabilitiesInfo{});
}

TEST(EngineCatalog, CurrentAndOlderReplyShapes) {
  auto cur = model::engine_catalog_from_value(Json::parse(
      R"({"schema_version":2,"source":{"kind":"registry","refreshEnabled":true},"engines":[{"id":"claude-code","displayName":"Claude Code"}]})"));
  ASSERT_TRUE(cur) << cur.error();
  EXPECT_EQ(cur->schema_version, 2u);
  EXPECT_TRUE(cur->source.refresh_enabled);
  ASSERT_EQ(cur->engines.size(), 1u);
  EXPECT_EQ(cur->engines[0].display_name, "Claude Code");

  auto legacy = model::engine_catalog_from_value(
      Json::parse(R"({"engines":{"zeta":{"id":"ignored","displayName":"Z"},"alpha":{"available":true}}})"));
  ASSERT_TRUE(legacy) << legacy.error();
  EXPECT_EQ(legacy->schema_version, 0u);
  EXPECT_EQ(legacy->source, (model::EngineCatalogSource{.kind = "legacy"}));
  ASSERT_EQ(legacy->engines.size(), 2u);
  EXPECT_EQ(legacy->engines[0].id, "zeta");
  EXPECT_EQ(legacy->engines[0].display_name, "Z");
  EXPECT_EQ(legacy->engines[1].id, "alpha");

  for (const char* none : {R"({})", R"({"engines":"x"})", R"({"engines":null})", R"([])"}) {
    auto r = model::engine_catalog_from_value(Json::parse(none));
    ASSERT_TRUE(r) << none;
    EXPECT_TRUE(r->engines.empty());
    EXPECT_EQ(r->source.kind, "legacy");
  }

  EXPECT_EQ(model::engine_catalog_from_value(Json::parse(R"({"engines":{"bad":{"featured":null}}})")).error(),
            "parse /api/engines entry bad: invalid type: null, expected a boolean");
  EXPECT_EQ(model::engine_catalog_from_value(Json::parse(R"({"engines":[{"displayName":"A","display_name":"B"}]})")).error(),
            "parse /api/engines: duplicate field `displayName`");
}

TEST(LaunchSpecRecord, ReadRules) {
  check_cases<model::LaunchSpec>({
      {R"({})", ""},
      {R"({"session_restore":"x"})", ""},
      {R"({"env":{"A":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"argv":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"cwd":null})", "invalid type: null, expected a string"},
      {R"({"session_generation":7})", "invalid type: integer `7`, expected a string"},
      {R"({"session_generation":"7"})", ""},
      {R"({"capabilities":{}})", ""},
      {R"({"capabilities":null})", "invalid type: null, expected struct EngineCapabilitiesInfo"},
      {R"({"files":[]})", "invalid type: sequence, expected a map"},
      {R"([["a","b"],{"B":"1","A":"2"}])", ""},
      {R"([[],{},{},"","","","","","",[],"","",{},"","",[],"x"])", "trailing characters",
       "invalid length 17, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct LaunchSpec"},
  });
  // A parsed reply keeps the last of a repeated key.
  auto dup = sjson::from_value<model::LaunchSpec>(Json::parse(R"({"engine":"a","engine":"b"})"));
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->engine, "b");
  auto env = sjson::from_value<model::LaunchSpec>(Json::parse(R"({"env":{"B":"1","A":"2"},"argv":["x"]})"));
  ASSERT_TRUE(env);
  ASSERT_EQ(env->env.size(), 2u);
  EXPECT_EQ(env->env.begin()->first, "A");
  EXPECT_EQ(sjson::from_value<model::LaunchSpec>(Json::parse("{}")).value(), model::LaunchSpec{});
  auto arr = sjson::from_value<model::LaunchSpec>(Json::parse(R"([["a","b"],{"B":"1"}])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->argv, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(arr->env.at("B"), "1");
}
