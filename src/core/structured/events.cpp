#include "structured/events.hpp"

namespace structured {

EventSender::EventSender(std::shared_ptr<EventChannel> channel, std::function<void()> wake,
                         std::shared_ptr<std::atomic<bool>> wake_pending)
    : channel_(std::move(channel)),
      wake_(std::make_shared<std::function<void()>>(std::move(wake))),
      wake_pending_(std::move(wake_pending)) {}

EventSender EventSender::with_new_channel(std::function<void()> wake) {
  return EventSender(std::make_shared<EventChannel>(EVENT_CHANNEL_CAPACITY), std::move(wake),
                     std::make_shared<std::atomic<bool>>(false));
}

bool EventSender::send(StructuredEvent event) const {
  if (!channel_->send_blocking(std::move(event))) return false;
  // A burst of events costs one repaint: only the clear-to-set change wakes.
  if (!wake_pending_->exchange(true) && *wake_) (*wake_)();
  return true;
}

}  // namespace structured
