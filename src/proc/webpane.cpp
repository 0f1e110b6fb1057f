#include "webpane.hpp"

#include <mutex>

namespace webpane {

namespace {

struct Published {
  std::mutex mu;
  std::optional<std::string> endpoint;
  std::optional<std::string> channel;
  std::uint8_t kind = 255;
};

Published& published() {
  static Published p;
  return p;
}

struct Memos {
  std::mutex mu;
  PrefMemos memos;
};
Memos& memos() {
  static Memos m;
  return m;
}

}  // namespace

std::optional<std::string> agent_cdp_endpoint() {
  auto& p = published();
  std::lock_guard lock(p.mu);
  return p.endpoint;
}

std::optional<std::string> playwright_browser_channel() {
  auto& p = published();
  std::lock_guard lock(p.mu);
  return p.channel;
}

void publish_agent_cdp_endpoint(std::optional<std::string> endpoint, std::uint8_t kind) {
  auto& p = published();
  std::lock_guard lock(p.mu);
  p.endpoint = std::move(endpoint);
  p.kind = kind;
}

std::uint8_t shared_browser_kind() {
  auto& p = published();
  std::lock_guard lock(p.mu);
  return p.endpoint ? p.kind : SHARED_BROWSER_NONE;
}

void publish_playwright_browser_channel(std::optional<std::string> channel) {
  auto& p = published();
  std::lock_guard lock(p.mu);
  p.channel = std::move(channel);
}

PrefMemos pref_memos() {
  std::lock_guard lock(memos().mu);
  return memos().memos;
}

void set_pref_memos(PrefMemos m) {
  std::lock_guard lock(memos().mu);
  memos().memos = std::move(m);
}

void forget_pref_memos() {
  std::lock_guard lock(memos().mu);
  memos().memos = PrefMemos{};
}

}  // namespace webpane
