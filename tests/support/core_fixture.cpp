#include "support/core_fixture.hpp"

#include "core/state/store.hpp"
#include "support/env.hpp"

namespace test_support {

void CoreFixture::start_core(const Json& state) {
  write_file(program_root() / "state.json", state.dump());
  auto h = core::spawn_core_full();
  ASSERT_TRUE(h) << h.error();
  core_.emplace(std::move(*h));
  token_ = "x-wendrix-control-token: " + core_->control_token();
  client_ = std::make_unique<http::Client>(core_->port());
  client_->set_default_headers({token_});
  anon_ = std::make_unique<http::Client>(core_->port());
}

void CoreFixture::stop_core() {
  if (!core_) return;
  core_->shutdown();
  core_->join();
  core_.reset();
}

CoreFixture::Json CoreFixture::agent(const std::string& id) {
  return core_->store().with_read([&](const core::store::RawState& st) { return st.agents.value(id, Json()); });
}

}  // namespace test_support
