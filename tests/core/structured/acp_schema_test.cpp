// The typed protocol messages: what is written, and the defaults taken for
// what an agent leaves out.
#include "structured/acp_schema.hpp"

#include <gtest/gtest.h>

namespace schema = structured::acp::schema;
using Json = nlohmann::ordered_json;

TEST(AcpSchema, InitializeAnswerDefaultsAndRefusals) {
  auto bare = schema::InitializeResponse::from_json(Json{{"protocolVersion", 1}});
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->protocol_version.debug(), "ProtocolVersion(1)");
  EXPECT_EQ(bare->auth_methods, Json::array());
  EXPECT_EQ(bare->agent_capabilities, Json::object());
  EXPECT_FALSE(bare->agent_info);
  EXPECT_FALSE(bare->meta);

  auto full = schema::InitializeResponse::from_json(Json::parse(
      R"({"protocolVersion":2,"agentInfo":{"name":"A"},"authMethods":[{"id":"x"}],"_meta":{"k":1},"agentInfo2":0})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->protocol_version.debug(), "ProtocolVersion(2)");
  EXPECT_EQ(*full->agent_info, (Json{{"name", "A"}}));
  EXPECT_EQ(full->auth_methods.size(), 1u);
  EXPECT_EQ(*full->meta, (Json{{"k", 1}}));
  EXPECT_FALSE(schema::InitializeResponse::from_json(Json{{"protocolVersion", 1}, {"agentInfo", nullptr}})->agent_info);

  struct Case {
    Json answer;
    std::string error;
  };
  const Case refused[] = {
      {Json::object(), "missing field `protocolVersion`"},
      {Json{{"protocolVersion", "1"}}, "invalid type for `protocolVersion`, expected u16"},
      {Json{{"protocolVersion", 70000}}, "invalid type for `protocolVersion`, expected u16"},
      {Json{{"protocolVersion", 1}, {"authMethods", "x"}}, "invalid type for `authMethods`, expected a sequence"},
      {Json::array(), "invalid type for initialize answer, expected an object"},
  };
  for (const auto& c : refused) EXPECT_EQ(schema::InitializeResponse::from_json(c.answer).error(), c.error) << c.answer;
}

TEST(AcpSchema, WrittenRequests) {
  EXPECT_EQ(schema::InitializeRequest{}.to_json().dump(),
            R"({"protocolVersion":1,"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false}})");
  EXPECT_EQ(schema::NewSessionRequest{"/w"}.to_json().dump(), R"({"cwd":"/w","mcpServers":[]})");
  EXPECT_EQ(schema::AuthenticateRequest{"login"}.to_json().dump(), R"({"methodId":"login"})");
  EXPECT_EQ((schema::SteeringRequest{"s", "hi"}.to_json().dump()),
            R"({"sessionId":"s","prompt":[{"type":"text","text":"hi"}]})");
  EXPECT_EQ(schema::RequestPermissionResponse{"allow"}.to_json().dump(),
            R"({"outcome":{"outcome":"selected","optionId":"allow"}})");
  EXPECT_EQ(schema::RequestPermissionResponse{}.to_json().dump(), R"({"outcome":{"outcome":"cancelled"}})");
  EXPECT_EQ(schema::CancelNotification{"s"}.to_json().dump(), R"({"sessionId":"s"})");
}

TEST(AcpSchema, SessionAnswers) {
  auto fresh = schema::NewSessionResponse::from_json(Json{{"sessionId", "s"}});
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->config_options.empty());
  EXPECT_EQ(schema::NewSessionResponse::from_json(Json::object()).error(), "missing field `sessionId`");
  EXPECT_EQ(schema::NewSessionResponse::from_json(Json{{"sessionId", "s"}, {"configOptions", 1}}).error(),
            "invalid type for `configOptions`, expected a sequence");
  auto update = schema::SessionNotification::from_json(Json{{"sessionId", "s"}, {"update", {{"sessionUpdate", "x"}}}});
  ASSERT_TRUE(update);
  EXPECT_EQ(update->update["sessionUpdate"], "x");
  EXPECT_EQ(schema::PromptResponse::from_json(Json{{"stopReason", "end_turn"}})->stop_reason, "end_turn");
}
