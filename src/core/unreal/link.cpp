#include "unreal/link.hpp"

#include <deque>
#include <mutex>

namespace unreal::link {

namespace {
struct Queue {
  std::mutex mu;
  std::deque<RelayComposeRequest> waiting;
};
Queue& queue() {
  static Queue q;
  return q;
}
}  // namespace

tl::expected<void, std::string> enqueue_relay_compose(RelayComposeRequest request) {
  auto& q = queue();
  std::lock_guard lock(q.mu);
  if (q.waiting.size() >= kRelayQueueCap) {
    return tl::unexpected(std::string("Wendrix already has too many Unreal relay cards waiting; try again."));
  }
  q.waiting.push_back(std::move(request));
  return {};
}

std::vector<RelayComposeRequest> drain_relay_compose_requests() {
  std::deque<RelayComposeRequest> taken;
  {
    auto& q = queue();
    std::lock_guard lock(q.mu);
    taken.swap(q.waiting);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

}  // namespace unreal::link
