#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace boost::asio {
class io_context;
}
namespace core::store {
class Store;
}

// The companion's network listener, driven by a desired binding.
namespace core::companion::listener {

struct DesiredBind {
  std::uint16_t port = 0;
  bool enabled = false;
  bool operator==(const DesiredBind&) const = default;
};

// Stores the desired binding; true when it changed (the supervisor is woken).
bool publish(DesiredBind bind);

// The last published binding, if any.
std::optional<DesiredBind> desired();

// Starts the supervisor on the runtime. This build has no companion server,
// so the supervisor opens no listener on any address whatever is desired;
// it only logs once that the companion is unavailable when it is enabled.
void supervise(boost::asio::io_context& io, const store::Store& store, std::string bind_address);

}  // namespace core::companion::listener
