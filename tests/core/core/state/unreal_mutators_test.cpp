#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/mutators.hpp"
#include "core/unreal.hpp"

namespace {

using Json = nlohmann::ordered_json;
using core::unreal::McpFlavor;

TEST(Unreal, FlavorOfEngineVersions) {
  struct Case {
    const char* version;
    McpFlavor flavor;
  } cases[] = {{"5.8", McpFlavor::Native},   {"5.10.1", McpFlavor::Native}, {"6.0", McpFlavor::Native},
               {"5.7", McpFlavor::Bridge},   {" 4.27 ", McpFlavor::Bridge}, {"+5.+3", McpFlavor::Bridge},
               {"5", McpFlavor::Unknown},    {"5.", McpFlavor::Unknown},    {"5.4.1.2", McpFlavor::Unknown},
               {"UE_5.4", McpFlavor::Unknown}, {"", McpFlavor::Unknown},    {"5.99999999999", McpFlavor::Unknown}};
  for (const auto& c : cases) EXPECT_EQ(core::unreal::unreal_mcp_flavor(c.version), c.flavor) << c.version;
}

TEST(Mutators, UnrealSettingsResolution) {
  using core::mutators::resolve_ue_mcp_settings;
  Json workspaces = Json::parse(R"({"other":{"id":"other","ue_mcp_settings":{"native_port":41010,"proxy_port":"41011"}}})");
  Json record = Json::parse(R"({"id":"me","ue_engine":"5.4","ue_mcp_settings":{"native_port":"41020","bridge_plugin_port":41021,"bridge_rc_port":41022,"proxy_port":41023}})");
  auto r = resolve_ue_mcp_settings(workspaces, record);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->first.dump(),
            R"({"use_if_needed":false,"native_port":41020,"bridge_plugin_port":41021,"bridge_rc_port":41022,"proxy_port":41023})");
  EXPECT_EQ(r->second["backend"], "bridge");

  struct Case {
    const char* settings;
    const char* error;
  } cases[] = {
      {R"({"native_port":"90a0"})", "native_port must be a number"},
      {R"({"native_port":[1]})", "native_port must be a number"},
      {R"({"native_port":80})", "native_port must be between 1024 and 65535"},
      {R"({"native_port":true})", "native_port must be between 1024 and 65535"},
      {R"({"native_port":41010})", "port 41010 is already assigned to another Wendrix workspace"},
      {R"({"native_port":41030,"bridge_plugin_port":41030})", "Unreal MCP ports must be different from each other"},
  };
  for (const auto& c : cases) {
    Json rec = {{"id", "me"}, {"ue_mcp_settings", Json::parse(c.settings)}};
    auto e = resolve_ue_mcp_settings(workspaces, rec);
    ASSERT_FALSE(e) << c.settings;
    EXPECT_EQ(e.error(), c.error);
  }
  Json overrides = Json::parse(R"({"backend":"x","zeta":1})");
  auto e = resolve_ue_mcp_settings(workspaces, record, &overrides);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "unknown Unreal MCP setting: backend");
}

TEST(Mutators, UnsetPortsArePickedFreeAndDistinct) {
  Json workspaces = Json::parse(R"({"other":{"id":"other","ue_mcp_settings":{"native_port":8000}}})");
  Json record = {{"id", "me"}};
  auto r = core::mutators::resolve_ue_mcp_settings(workspaces, record);
  ASSERT_TRUE(r) << r.error();
  std::int64_t native = r->first["native_port"];
  EXPECT_GT(native, 8000);  // taken by the other workspace
  EXPECT_LT(native, 9000);
  EXPECT_GE(r->first["bridge_plugin_port"].get<int>(), 8090);
  EXPECT_NE(r->first["bridge_plugin_port"], native);
  EXPECT_GE(r->first["bridge_rc_port"].get<int>(), 30010);
  EXPECT_GE(r->first["proxy_port"].get<int>(), 31010);
}

}  // namespace
