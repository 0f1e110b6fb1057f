// Reading and writing the custom engine profiles file.
#include <gtest/gtest.h>

#include "core/engines/engine_catalog.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
using core::engine_catalog::CapabilitySupport;
using core::engine_catalog::CustomEngineProfile;
using core::engine_catalog::EngineProtocol;
using core::engine_catalog::WorkingDirectoryBehavior;

std::string file_of(const std::string& profile) { return R"({"version":1,"profiles":[)" + profile + "]}"; }

TEST(CustomProfileFile, ReadingErrorsNameTheFieldAndPlace) {
  const fs::path file = test_support::sandbox() / "custom_engines.json";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {file_of(R"({"key":"custom:a","key":"custom:b","displayName":"A","protocol":"acp","program":"p","workingDirectory":{"kind":"workspace"}})"),
       "duplicate field `key` at line 1 column 48"},
      {file_of(R"({"key":"custom:a","displayName":7,"protocol":"acp","program":"p","workingDirectory":{"kind":"workspace"}})"),
       "invalid type: integer `7`, expected a string at line 1 column 58"},
      {file_of(R"({"key":"custom:a","displayName":"A","protocol":"ssh","program":"p","workingDirectory":{"kind":"workspace"}})"),
       "unknown variant `ssh`, expected one of `builtin`, `acp`, `terminal` at line 1 column 77"},
      {file_of(R"({"key":"custom:a","displayName":"A","protocol":"acp","workingDirectory":{"kind":"workspace"}})"),
       "missing field `program` at line 1 column 118"},
      {file_of(R"({"key":"custom:a","displayName":"A","protocol":"acp","program":"p","workingDirectory":{"kind":"nowhere"}})"),
       "unknown variant `nowhere`, expected one of `workspace`, `inherit`, `fixed` at line 1 column 128"},
      {file_of(R"({"key":"custom:a","displayName":"A","protocol":"acp","program":"p","workingDirectory":{"kind":"fixed"}})"),
       "missing field `path` at line 1 column 127"},
      {file_of(R"({"key":"custom:a","displayName":"A","protocol":"acp","program":"p","workingDirectory":{"kind":"workspace"},"negotiatedCapabilities":{"models":"Supported"}})"),
       "unknown variant `Supported`, expected one of `supported`, `unsupported`, `unknown` at line 1 column 178"},
      {file_of(R"({"key":"custom:a","displayName":"A","protocol":"acp","program":"p","workingDirectory":{"kind":"workspace"},"negotiatedCapabilities":{"models":"supported","models":"supported"}})"),
       "duplicate field `models` at line 1 column 187"},
      {file_of(R"({"key":"custom:a","displayName":"A","protocol":"acp","program":"p","workingDirectory":{"kind":"workspace"},"verified":"yes"})"),
       "invalid type: string \"yes\", expected a boolean at line 1 column 148"},
      {R"({"version":"1","profiles":[]})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {R"({"profiles":[]})", "missing field `version` at line 1 column 15"},
      {R"({"version":1})", "missing field `profiles` at line 1 column 13"},
      {R"({"version":1,"profiles":[]} x)", "trailing characters at line 1 column 29"},
  };
  for (const auto& c : cases) {
    test_support::write_file(file, c.text);
    auto r = core::engine_catalog::load_custom_profiles(file);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(CustomProfileFile, GoodFileReadsEveryFieldAndWritesBackInKeyOrder) {
  const fs::path file = test_support::sandbox() / "custom_engines.json";
  test_support::write_file(file, R"({"version":1,"profiles":[
    {"key":"custom:full","displayName":"Full","publisher":"Me","version":"2.0","protocol":"acp",
     "program":"/bin/agent","arguments":["--acp"],"workingDirectory":{"path":"/tmp","kind":"fixed"},
     "environmentPassthrough":["HOME"],"fixedEnvironment":{"B":"2","A":"1"},"verified":true,
     "negotiatedCapabilities":{"sessionLoad":"supported","extra":1},
     "authMethods":[{"id":"login","name":"Log in","description":"d","kind":"agent"}]},
    {"key":"custom:bare","displayName":"Bare","protocol":"terminal","program":"/bin/sh",
     "workingDirectory":{"kind":"inherit"},"version":null}]})");
  auto r = core::engine_catalog::load_custom_profiles(file);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 2u);
  const CustomEngineProfile& full = (*r)[0];
  EXPECT_EQ(full.protocol, EngineProtocol::Acp);
  EXPECT_EQ(full.version, "2.0");
  EXPECT_EQ(full.working_directory.kind, WorkingDirectoryBehavior::Fixed);
  EXPECT_EQ(full.working_directory.path, "/tmp");
  EXPECT_EQ(full.negotiated_capabilities.session_load, CapabilitySupport::Supported);
  EXPECT_EQ(full.negotiated_capabilities.models, CapabilitySupport::Unknown);
  ASSERT_EQ(full.auth_methods.size(), 1u);
  EXPECT_EQ(full.auth_methods[0].name, "Log in");
  const CustomEngineProfile& bare = (*r)[1];
  EXPECT_EQ(bare.version, std::nullopt);
  EXPECT_EQ(bare.working_directory.kind, WorkingDirectoryBehavior::Inherit);
  EXPECT_FALSE(bare.verified);

  EXPECT_EQ(sjson::to_text(full),
            R"({"key":"custom:full","displayName":"Full","publisher":"Me","version":"2.0","protocol":"acp",)"
            R"("program":"/bin/agent","arguments":["--acp"],"workingDirectory":{"kind":"fixed","path":"/tmp"},)"
            R"("environmentPassthrough":["HOME"],"fixedEnvironment":{"A":"1","B":"2"},"verified":true,)"
            R"("negotiatedCapabilities":{"authentication":"unknown","sessionLoad":"supported","mcpServers":"unknown",)"
            R"("models":"unknown","modes":"unknown","slashCommands":"unknown","plans":"unknown",)"
            R"("permissions":"unknown","images":"unknown","cancellation":"unknown","terminal":"unknown",)"
            R"("conduct":"unknown"},"authMethods":[{"id":"login","name":"Log in","description":"d","kind":"agent"}]})");
  const std::string bare_text = sjson::to_text(bare);
  EXPECT_EQ(bare_text.find("\"version\""), std::string::npos) << "no version, no key";
  auto again = sjson::from_text<CustomEngineProfile>(bare_text);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(sjson::to_text(*again), bare_text);
}

}  // namespace
