// The tray: its poll rules over queued events, and the real status item on a
// private session bus with a fake watcher acting as the desktop's tray host.
#include "desktop/tray.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/env.hpp"
#include "support/line_child.hpp"
#include "support/session_bus.hpp"

namespace {

using tray::ItemEvent;
using tray::TrayCommand;
using Kind = tray::WindowCommand::Kind;

constexpr tray::MenuIds kIds{};
const tray::ItemEvent kClick{ItemEvent::Kind::LeftClickUp};
const tray::ItemEvent kOther{ItemEvent::Kind::Other};

struct PollCase {
  const char* what;
  std::vector<tray::MenuId> menu;
  std::vector<ItemEvent> item;
  bool hidden;
  TrayCommand want;
  bool force_close;
  std::size_t menu_left;  // events still queued afterwards
  std::size_t item_left;
};

TEST(TrayPoll, DecidesOneCommandPerPoll) {
  const PollCase cases[] = {
      {"nothing", {}, {}, false, TrayCommand::None, false, 0, 0},
      {"hide chosen twice", {kIds.hide_show, kIds.hide_show}, {}, false, TrayCommand::Hide, false, 0, 0},
      {"show while hidden", {kIds.hide_show}, {}, true, TrayCommand::Show, false, 0, 0},
      {"force close after hide", {kIds.hide_show, kIds.force_close}, {}, false, TrayCommand::Close, true, 0, 0},
      {"events behind a close stay", {kIds.force_close, kIds.hide_show}, {kClick}, true, TrayCommand::Close, true, 1, 1},
      {"click while visible", {}, {kClick}, false, TrayCommand::None, false, 0, 0},
      {"click while hidden", {}, {kOther, kClick}, true, TrayCommand::Show, false, 0, 0},
      {"other item events", {}, {kOther}, true, TrayCommand::None, false, 0, 0},
      {"unknown menu id", {7, 0, -1}, {}, false, TrayCommand::None, false, 0, 0},
      {"hide, then click while visible", {kIds.hide_show}, {kClick}, false, TrayCommand::Hide, false, 0, 0},
  };
  for (const auto& c : cases) {
    tray::EventQueues q;
    q.menu.assign(c.menu.begin(), c.menu.end());
    q.item.assign(c.item.begin(), c.item.end());
    bool force = false;
    EXPECT_EQ(tray::drain_events(q, kIds, c.hidden, force), c.want) << c.what;
    EXPECT_EQ(force, c.force_close) << c.what;
    EXPECT_EQ(q.menu.size(), c.menu_left) << c.what;
    EXPECT_EQ(q.item.size(), c.item_left) << c.what;
  }
}

TEST(TrayPoll, ClickWhileHiddenYieldsToAMenuChoice) {
  // Hidden: the hide/show item already chose Show; a click adds nothing.
  tray::EventQueues q;
  q.menu = {kIds.hide_show};
  q.item = {kClick};
  bool force = false;
  EXPECT_EQ(tray::drain_events(q, kIds, true, force), TrayCommand::Show);
  EXPECT_TRUE(q.item.empty());
}

TEST(TrayPoll, WindowCommands) {
  using W = tray::WindowCommand;
  EXPECT_TRUE(tray::commands_for(TrayCommand::None).empty());
  EXPECT_EQ(tray::commands_for(TrayCommand::Show),
            (std::vector<W>{{Kind::Visible, true}, {Kind::Minimized, false}, {Kind::Focus}}));
  EXPECT_EQ(tray::commands_for(TrayCommand::Hide), (std::vector<W>{{Kind::Visible, false}}));
  EXPECT_EQ(tray::commands_for(TrayCommand::Close), (std::vector<W>{{Kind::Close}}));
  EXPECT_EQ(tray::tooltip_title(), "Wendrix — agents keep running while hidden");
}

std::string probe_exe() { return (std::filesystem::path(WENDRIX_BINARY_DIR) / "window-probe").string(); }

TEST(TrayItem, NoSessionBusOrNoWatcherMeansNoTray) {
  // The sandbox has no session bus at all.
  EXPECT_FALSE(tray::TrayState::create());
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.running());
  test_support::LineChild probe({probe_exe(), "tray"}, {bus.env()});
  EXPECT_EQ(probe.read_line(), "no tray");
  EXPECT_EQ(probe.wait(), 1);
}

TEST(TrayItem, MenuAndClicksReachThePollInOrder) {
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.running());
  test_support::LineChild watcher({test_support::fake_exe("sni_watcher").string()}, {bus.env()});
  ASSERT_TRUE(bus.wait_for_name("org.kde.StatusNotifierWatcher")) << watcher.err();
  test_support::LineChild probe({probe_exe(), "tray"}, {bus.env()});
  ASSERT_EQ(probe.read_line(), "tray ready") << probe.err();

  auto ask = [&](const std::string& command) {
    watcher.send(command);
    return watcher.read_line().value_or("<no answer>");
  };
  EXPECT_EQ(ask("wait 5"), "item");
  EXPECT_EQ(ask("tooltip"), "Wendrix — agents keep running while hidden");
  EXPECT_EQ(ask("menu"), "Hide window|-|Force Close");

  // Activating while visible does nothing; hiding does.
  EXPECT_EQ(ask("activate"), "ok");
  EXPECT_EQ(ask("click Hide window"), "ok");
  EXPECT_EQ(probe.read_line(), "Hide");
  EXPECT_EQ(probe.read_line(), "label: Show window");
  EXPECT_EQ(ask("menu"), "Show window|-|Force Close");
  EXPECT_EQ(ask("activate"), "ok");
  EXPECT_EQ(probe.read_line(), "Show");
  EXPECT_EQ(probe.read_line(), "label: Hide window");
  EXPECT_EQ(ask("menu"), "Hide window|-|Force Close");
  EXPECT_EQ(ask("click Force Close"), "ok");
  EXPECT_EQ(probe.read_line(), "Close");
  EXPECT_EQ(probe.wait(), 0);
  ask("quit");
}

}  // namespace
