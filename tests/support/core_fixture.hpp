#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core.hpp"
#include "support/http_client.hpp"

namespace test_support {

// A real core on 127.0.0.1, started in this process from a state file written
// into the test's sandbox, with an HTTP client pointed at it.
class CoreFixture : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;

  // Writes "state.json" into the program root and starts the core; call
  // through ASSERT_NO_FATAL_FAILURE.
  void start_core(const Json& state);
  // Shuts the core down and waits for it; does nothing when none runs.
  void stop_core();
  void TearDown() override { stop_core(); }

  // A copy of the agent's record, null when there is none.
  Json agent(const std::string& id);

  std::optional<core::CoreHandle> core_;
  // Sends the control token with every request, as the window does.
  std::unique_ptr<http::Client> client_;
  // Sends no token unless a request carries one.
  std::unique_ptr<http::Client> anon_;
  std::string token_;  // the control-token header line
};

}  // namespace test_support
