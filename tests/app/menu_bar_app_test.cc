/*
 * Tests MenuBarApp, which owns the tray menu and its actions and reflects the connection's state
 * reports in the status line, connect label, icon and tooltip. Each test builds the app with Make
 * or by hand, calls Start, then runs the tray's posted work before reading the fake tray. Quit has
 * to stop the core before the tray item is hidden. Finish ends the background loops, report
 * delivery and network-event watching, and the fake clock's sleeper count shows whether a loop is
 * still waiting.
 */
#include "app/menu_bar_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/tray_icons.h"
#include "base/files.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_connection.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_network_events.h"
#include "fakes/fake_tray_backend.h"
#include "fakes/temp_dir.h"

namespace mirakon::app {
namespace {

using ::testing::ElementsAre;
using runner::State;

// Any valid link serves; the tests import it only so that a stored profile exists.
constexpr char kLink[] =
    "vless://0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41@h.example:443?security=reality&sni=a.example"
    "&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA";

class MenuBarAppTest : public ::testing::Test {
 protected:
  // The reporter gets its own folder and a fake HTTP client, so deliveries can be counted, and it
  // sleeps on the app's fake clock.
  MenuBarAppTest()
      : connection_(&log_), desktop_(&log_), settings_(tmp_.Sub("settings.json")) {
    settings_.Load([] { return "id-1"; });
    auto backend = std::make_unique<fakes::FakeTrayBackend>();
    tray_fake_ = backend.get();
    tray_ = std::make_unique<platform::TrayController>(std::move(backend));
    report::ReporterOptions o;
    o.dir = tmp_.Sub("reports");
    o.direct_url = "http://collector.test/report";
    o.http = &http_;
    o.clock = &clock_;
    reporter_ = std::make_unique<report::Reporter>(o);
  }

  // connect_at_start decides whether Start connects at once.
  void Make(bool connect_at_start) {
    app_ = std::make_unique<MenuBarApp>(*tray_, MenuBarAppOptions{
                                                    .connection = &connection_,
                                                    .desktop = &desktop_,
                                                    .settings = &settings_,
                                                    .clock = &clock_,
                                                    .reporter = reporter_.get(),
                                                    .data_dir = tmp_.path(),
                                                    .connect_at_start = connect_at_start,
                                                });
  }

  // Item ids index the fake's item list directly.
  const fakes::FakeTrayBackend::Item& Item(platform::MenuItemId id) {
    return tray_fake_->items().at(static_cast<size_t>(id));
  }

  fakes::TempDir tmp_;
  fakes::FakeClock clock_;
  fakes::FakeHttpClient http_;
  fakes::CallLog log_;
  fakes::FakeConnection connection_;
  fakes::FakeDesktop desktop_;
  SettingsStore settings_;
  fakes::FakeTrayBackend* tray_fake_ = nullptr;
  std::unique_ptr<platform::TrayController> tray_;
  std::unique_ptr<report::Reporter> reporter_;
  std::unique_ptr<MenuBarApp> app_;
};

// With no profile at start the not-configured line shows, and a later import leaves it; only the
// next state report replaces it, and the icon then stops being a template.
TEST_F(MenuBarAppTest, NotConfiguredLineStaysUntilTheNextStateReport) {
  Make(false);
  app_->Start();
  tray_fake_->RunPosted();
  EXPECT_EQ(Item(app_->menu().status_item()).label, "○ 未配置：请先粘贴连接链接");
  EXPECT_EQ(tray_fake_->tooltip(), "SorellVPN · 未连接");
  EXPECT_TRUE(tray_fake_->icon_is_template());

  // A profile imported later does not by itself replace the line.
  ASSERT_TRUE(connection_.ImportProfile(kLink));
  tray_fake_->RunPosted();
  EXPECT_EQ(Item(app_->menu().status_item()).label, "○ 未配置：请先粘贴连接链接");

  connection_.Report(State::kStopped, "disconnected");
  tray_fake_->RunPosted();
  // The fake's status line is "<state>|<text>".
  EXPECT_EQ(Item(app_->menu().status_item()).label, "0|disconnected");
  EXPECT_FALSE(tray_fake_->icon_is_template());
}

// With a profile stored before Start, the first line reads not connected instead of not
// configured.
TEST_F(MenuBarAppTest, StoredProfileShowsNotConnected) {
  ASSERT_TRUE(connection_.ImportProfile(kLink));
  Make(false);
  app_->Start();
  tray_fake_->RunPosted();
  EXPECT_EQ(Item(app_->menu().status_item()).label, "○ 未连接");
}

// At start the stored mode is handed on before connecting, and the connected report then sets the
// status line, the connect label, the icon, the tooltip and the mode mark.
TEST_F(MenuBarAppTest, ConnectOptionConnectsAndTheHookFollowsEveryReport) {
  ASSERT_TRUE(connection_.ImportProfile(kLink));
  settings_.Update([](Settings& s) { s.mode = "global"; });
  Make(true);
  app_->Start();
  app_->actions().WaitForTasks();
  tray_fake_->RunPosted();
  EXPECT_EQ(connection_.mode(), "global");
  EXPECT_EQ(Item(app_->menu().status_item()).label, "2|connected");
  EXPECT_EQ(Item(app_->menu().connect_item()).label, "断开连接");
  auto green = IconConnected();
  // The tray holds the icon as bytes, compared with the bytes of IconConnected().
  EXPECT_EQ(tray_fake_->icon(), std::vector<unsigned char>(green.begin(), green.end()));
  EXPECT_EQ(tray_fake_->tooltip(), "SorellVPN · 2|connected");
  EXPECT_TRUE(Item(app_->menu().global_item()).checked);
}

// The start-up connect fails like a click does and shows one connect-failure alert.
TEST_F(MenuBarAppTest, ConnectOptionWithoutProfileShowsTheConnectAlert) {
  connection_.FailNextStart("no profile imported yet");
  Make(true);
  app_->Start();
  app_->actions().WaitForTasks();
  EXPECT_EQ(log_.Count("alert SorellVPN|连接失败：no profile imported yet"), 1);
}

TEST_F(MenuBarAppTest, QuitStopsTheCoreEndsTheReportLoopAndRemovesTheItem) {
  ASSERT_TRUE(connection_.ImportProfile(kLink));
  Make(false);
  app_->Start();
  tray_fake_->RunPosted();
  connection_.set_state(State::kConnected);
  // Waiting for the sleeper shows the report loop is idle, so Finish has to wake it.
  ASSERT_TRUE(clock_.AwaitSleepers(1));  // the report loop waits for its period

  // The core is stopped before the item goes: a mark the stop leaves in the
  // tray's queue of changes comes before the hiding.
  connection_.SetOnState([&](State, const std::string&) { tray_->SetTooltip("core stopped"); });
  tray_fake_->Click(tray_fake_->Find("退出"));
  tray_fake_->RunPosted();
  EXPECT_EQ(log_.Count("stop"), 1);
  EXPECT_EQ(connection_.State(), State::kStopped);
  EXPECT_FALSE(tray_fake_->visible());
  EXPECT_TRUE(tray_fake_->quit_requested());
  std::vector<std::string> tray_log = tray_fake_->log();
  ASSERT_GE(tray_log.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(tray_log.end() - 3, tray_log.end()),
              ElementsAre(::testing::HasSubstr("core stopped"), "hide", "quit"));

  // After the loop: the report loop has ended without a delivery.
  app_->Finish();
  EXPECT_EQ(clock_.sleepers(), 0);
  EXPECT_EQ(http_.RequestCount(), 0u);
}

TEST_F(MenuBarAppTest, QuitKeepsAReconnectionFromStartingTheCoreAgain) {
  ASSERT_TRUE(connection_.ImportProfile(kLink));
  Make(false);
  app_->Start();
  connection_.set_state(State::kConnected);
  // After Quit a reconnection may still stop the core, but it must not start it.
  app_->Quit();
  // A reconnection that had stopped the core meanwhile does not start it.
  app_->actions().Reconnect();
  app_->Finish();
  EXPECT_EQ(log_.Count("start"), 0);
}

// Wakes and network changes reach a prompt check; a check that cannot reach
// the server through the core reconnects as the user's reconnect does, and
// quit stops the watching before the core.
TEST_F(MenuBarAppTest, AWakeChecksAndAFailedCoreCheckReconnectsUntilQuit) {
  ASSERT_TRUE(connection_.ImportProfile(kLink));
  // The events fake writes to the same log, so its start and stop lines can be ordered against
  // check, stop and start.
  fakes::FakeNetworkEvents events(&log_);
  // No reporter: its loop would sleep on the same clock.
  app_ = std::make_unique<MenuBarApp>(*tray_, MenuBarAppOptions{
                                                  .connection = &connection_,
                                                  .desktop = &desktop_,
                                                  .settings = &settings_,
                                                  .clock = &clock_,
                                                  .data_dir = tmp_.path(),
                                                  .network_events = &events,
                                              });
  app_->Start();
  EXPECT_EQ(log_.Count("events start"), 1);
  connection_.set_state(State::kConnected);
  // A check result with foreign and cn set; after the wake the app runs one check and reconnects.
  runner::Health lost;
  lost.foreign = true;
  lost.cn = true;
  connection_.set_check_result(lost);
  log_.Clear();

  ASSERT_TRUE(events.Send(platform::NetworkEvent::kWoke));
  // The wake handler sleeps kNetworkSettle on the fake clock before checking, and advancing by
  // exactly that wakes it.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(kNetworkSettle);
  // The reconnection runs on another thread, so the test waits for its start line instead of
  // reading the log at once.
  ASSERT_TRUE(log_.AwaitCount("start", 1));
  {
    const auto lines = log_.Lines();
    auto at = [&](const char* line) { return std::find(lines.begin(), lines.end(), line); };
    ASSERT_NE(at("stop"), lines.end());
    EXPECT_LT(at("check"), at("stop"));
    EXPECT_LT(at("stop"), at("start"));
    EXPECT_EQ(log_.Count("check"), 1);
    EXPECT_EQ(log_.Count("start"), 1);
  }

  log_.Clear();
  app_->Quit();
  app_->Finish();
  const auto lines = log_.Lines();
  ASSERT_FALSE(lines.empty());
  // Quit stops the network events before any other call; no check runs afterwards, and later
  // events are refused.
  EXPECT_EQ(lines.front(), "events stop");
  EXPECT_EQ(log_.Count("check"), 0);
  EXPECT_FALSE(events.Send(platform::NetworkEvent::kWoke));
}

}  // namespace
}  // namespace mirakon::app
