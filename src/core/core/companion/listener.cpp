#include "core/companion/listener.hpp"

#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

#include "core/state/store.hpp"

namespace core::companion::listener {

namespace {

std::mutex& mu() {
  static std::mutex m;
  return m;
}

std::optional<DesiredBind>& slot() {
  static std::optional<DesiredBind> v;
  return v;
}

}  // namespace

bool publish(DesiredBind bind) {
  std::lock_guard lock(mu());
  if (slot() && *slot() == bind) return false;
  slot() = bind;
  return true;
}

std::optional<DesiredBind> desired() {
  std::lock_guard lock(mu());
  return slot();
}

void supervise(boost::asio::io_context& io, const store::Store&, std::string bind_address) {
  boost::asio::post(io, [bind_address = std::move(bind_address)] {
    auto want = desired();
    if (want && want->enabled) {
      spdlog::info("companion: the phone companion is not available in this build; not listening on {}:{}",
                   bind_address, want->port);
    }
  });
}

}  // namespace core::companion::listener
