/*
 * Tests MenuActions by clicking items of a real TrayMenu on a fake tray backend, then reading the
 * ordered calls that the fake connection and fake desktop write to one shared CallLog. The fixture
 * builds the actions, binds them into the menu, hands the menu back with SetMenu, runs the tray's
 * posted work and clears the log, so each test sees only its own calls. Work the actions run in
 * the background is awaited with WaitForTasks before the log is read. The bypass-list watcher runs
 * on a fake clock: each Tick moves it one second and waits for its next sleep, so every reading of
 * the list happens at a known step.
 */
#include "app/menu_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_connection.h"
#include "fakes/fake_tray_backend.h"
#include "fakes/temp_dir.h"

namespace mirakon::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using runner::State;

// Any well-formed link serves; it has no # name, so the import alert shows the sni host in both
// places.
constexpr char kLink[] =
    "vless://0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41@h.example:443?security=reality&sni=a.example"
    "&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA";
// Added after a blank line to the alert of a failed first connect; the reconnect failure alert
// below carries no such suffix.
constexpr char kConnectHintText[] = "\n\n首次连接需要管理员密码来创建虚拟网卡（utun）。";

// The actions over a recording connection, desktop and tray, with the
// settings and the bypass list in a temporary data folder.
class MenuActionsTest : public ::testing::Test {
 protected:
  // tmp_ is declared before settings_, so the temporary folder exists when the settings path is
  // joined onto it.
  MenuActionsTest()
      : connection_(&log_), desktop_(&log_), settings_(files::Join(tmp_.path(), "settings.json")) {
    // The settings are loaded before the actions exist, since the actions read the mode and the
    // reporting switch from them.
    settings_.Load([] { return "id-1"; });
    auto backend = std::make_unique<fakes::FakeTrayBackend>();
    // The raw pointer is kept before ownership moves into the TrayController, which owns the
    // backend for the fixture's whole life.
    tray_fake_ = backend.get();
    tray_ = std::make_unique<platform::TrayController>(std::move(backend));
    // The core log sits in the temporary folder, so the open-log test can expect an exact path.
    connection_.set_log_path(files::Join(tmp_.path(), "core.log"));
    actions_ = std::make_unique<MenuActions>(MenuActionsOptions{
        .connection = &connection_,
        .desktop = &desktop_,
        .settings = &settings_,
        .clock = &clock_,
        .data_dir = tmp_.path(),
    });
    TrayMenu::Options options;
    // Bind gives the callbacks the menu calls on clicks; SetMenu afterwards lets the actions move
    // the check marks on that same menu.
    options.actions = actions_->Bind();
    menu_ = std::make_unique<TrayMenu>(*tray_, std::move(options));
    menu_->ShowAtStart(true);
    actions_->SetMenu(menu_.get());
    // Running the menu's start-up work and then clearing the log keeps those calls out of every
    // test's expectations.
    tray_fake_->RunPosted();
    log_.Clear();
  }

  // Shutdown runs before any member is destroyed, so background work such as the watcher ends
  // while the fakes it calls still exist.
  ~MenuActionsTest() override { actions_->Shutdown(); }

  // Clicks the item with `label` as the desktop does, on this thread.
  void Click(const std::string& label) {
    // A failed ASSERT here returns from Click only, and the message names the missing label.
    auto id = tray_fake_->Find(label);
    ASSERT_NE(id, platform::kNoItem) << label;
    tray_fake_->Click(id);
    // Runs what the click posted to the tray, so marks and saved settings are visible on return;
    // background tasks still need WaitForTasks.
    tray_fake_->RunPosted();
  }

  bool Checked(platform::MenuItemId id) {
    // Item ids index the fake's item list directly, and at() throws on an id outside it.
    return tray_fake_->items().at(static_cast<size_t>(id)).checked;
  }

  // The log without the state queries, which say nothing of the order.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (auto& l : log_.Lines()) {
      // Only the "state" lines are dropped; every other line keeps its place.
      if (l != "state") out.push_back(l);
    }
    return out;
  }

  std::string BypassPath() { return files::Join(tmp_.path(), "bypass.txt"); }

  fakes::TempDir tmp_;
  fakes::FakeClock clock_;
  fakes::CallLog log_;
  fakes::FakeConnection connection_;
  fakes::FakeDesktop desktop_;
  SettingsStore settings_;
  fakes::FakeTrayBackend* tray_fake_ = nullptr;
  std::unique_ptr<platform::TrayController> tray_;
  std::unique_ptr<MenuActions> actions_;
  std::unique_ptr<TrayMenu> menu_;
};

// Only kStopped connects, first handing on the mode and the bypass list (both empty here, hence
// the trailing space) and then starting; each running state gives a single stop.
TEST_F(MenuActionsTest, ConnectItemConnectsWhenStoppedAndStopsInEveryOtherState) {
  struct Case {
    const char* name;
    State state;
    std::vector<std::string> calls;
  };
  const Case kCases[] = {
      {"stopped", State::kStopped, {"mode ", "bypass ", "start"}},
      {"starting", State::kStarting, {"stop"}},
      {"connected", State::kConnected, {"stop"}},
      {"degraded", State::kDegraded, {"stop"}},
  };
  // The cases share one fixture, so each sets its state and clears the log before clicking.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    connection_.set_state(c.state);
    log_.Clear();
    Click("连接");
    actions_->WaitForTasks();
    EXPECT_EQ(Calls(), c.calls);
  }
}

// The alert line is title|text: the failure prefix, the connection's message, then the hint.
TEST_F(MenuActionsTest, ConnectFailureShowsTheErrorWithThePasswordHint) {
  connection_.FailNextStart("core did not start; see core.log");
  Click("连接");
  actions_->WaitForTasks();
  EXPECT_THAT(Calls(), ElementsAre("mode ", "bypass ", "start",
                                   std::string("alert SorellVPN|连接失败：core did not start; "
                                               "see core.log") +
                                       kConnectHintText));
}

// StartConnect is called directly, with no click, and still shows why the connect failed.
TEST_F(MenuActionsTest, StartConnectWithoutProfileShowsWhy) {
  connection_.FailNextStart("no profile imported yet");
  actions_->StartConnect();
  actions_->WaitForTasks();
  EXPECT_EQ(log_.Count("alert SorellVPN|连接失败：no profile imported yet\n\n"), 1);
}

// The log is read without WaitForTasks, so Reconnect has done its work by the time it returns;
// comment lines are dropped and the names are joined with commas.
TEST_F(MenuActionsTest, ReconnectRestartsOnlyARunningConnectionAndAlertsWithoutTheHint) {
  ASSERT_TRUE(files::Write(BypassPath(), "WeChat\n# note\nQQ\n"));
  actions_->Reconnect();
  // Stopped: the values are handed on for the next connection, nothing else.
  EXPECT_THAT(Calls(), ElementsAre("mode ", "bypass WeChat,QQ"));

  log_.Clear();
  // Degraded counts as running, so stop and start follow the hand-on, and the failed start gives a
  // reconnect alert without the hint.
  connection_.set_state(State::kDegraded);
  connection_.FailNextStart("core stopped while checking");
  actions_->Reconnect();
  EXPECT_THAT(Calls(), ElementsAre("mode ", "bypass WeChat,QQ", "stop", "start",
                                   "alert SorellVPN|重新连接失败：core stopped while checking"));
}

// The item only shows what is stored: when stopped, a fixed not-connected alert; in any running
// state, the stored summary under a results title.
TEST_F(MenuActionsTest, NetworkCheckShowsTheStoredSummaryAndRunsNoCheck) {
  connection_.set_probe_summary("SorellVPN 检测 12:00:00\n检测失败：国外网站打不开");
  struct Case {
    State state;
    const char* alert;
  };
  const Case kCases[] = {
      {State::kStopped, "alert SorellVPN|还没有连接。"},
      {State::kDegraded, "alert SorellVPN 检测结果|SorellVPN 检测 12:00:00\n检测失败：国外网站打不开"},
      {State::kConnected, "alert SorellVPN 检测结果|SorellVPN 检测 12:00:00\n检测失败：国外网站打不开"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.alert);
    connection_.set_state(c.state);
    log_.Clear();
    Click("立即检测网络");
    actions_->WaitForTasks();
    EXPECT_THAT(Calls(), ElementsAre(c.alert));
  }
}

TEST_F(MenuActionsTest, ChoosingAModeSavesMovesTheMarksAtOnceAndReconnects) {
  connection_.set_state(State::kConnected);
  // The marks have moved before any reconnection ran.
  desktop_.on_alert = nullptr;
  // The marks and the setting are read before WaitForTasks, so they change on the click's own
  // thread, ahead of the reconnection.
  Click("全部走 VPN（国内网站也经美国，较慢）");
  EXPECT_FALSE(Checked(menu_->smart_item()));
  EXPECT_TRUE(Checked(menu_->global_item()));
  EXPECT_EQ(settings_.Get().mode, "global");
  // Decoding the file shows the mode reached the disk, not only memory.
  EXPECT_EQ(DecodeSettings(*files::Read(settings_.path()), {}).mode, "global");
  actions_->WaitForTasks();
  EXPECT_THAT(Calls(), ElementsAre("mode global", "bypass ", "stop", "start"));

  // The same mode again still saves and reconnects.
  ASSERT_EQ(::unlink(settings_.path().c_str()), 0);
  log_.Clear();
  Click("全部走 VPN（国内网站也经美国，较慢）");
  actions_->WaitForTasks();
  // The file was deleted first, so its return proves that choosing the mode already in use still
  // saves.
  EXPECT_TRUE(files::Exists(settings_.path()));
  EXPECT_THAT(Calls(), ElementsAre("mode global", "bypass ", "stop", "start"));

  // Stopped: saved and handed on, no restart.
  connection_.set_state(State::kStopped);
  log_.Clear();
  Click("智能分流（推荐）：国内直连，国外走 VPN");
  EXPECT_TRUE(Checked(menu_->smart_item()));
  EXPECT_FALSE(Checked(menu_->global_item()));
  actions_->WaitForTasks();
  EXPECT_THAT(Calls(), ElementsAre("mode smart", "bypass "));
  // connection_.mode() holds the last mode handed on, here without any stop or start.
  EXPECT_EQ(connection_.mode(), "smart");
}

// Each pass deletes the file before clicking, so its return proves every toggle writes; starting
// from on, the first click turns reporting off and the second turns it back on.
TEST_F(MenuActionsTest, ErrorReportSwitchTwiceRestoresAndWritesTwice) {
  for (bool expected : {false, true}) {
    SCOPED_TRACE(expected);
    ASSERT_EQ(::unlink(settings_.path().c_str()), 0);
    Click("发送错误报告（匿名）");
    EXPECT_EQ(Checked(menu_->report_item()), expected);
    EXPECT_EQ(settings_.Get().error_reporting, expected);
    auto stored = files::Read(settings_.path());
    ASSERT_TRUE(stored) << "the switch writes the file";
    EXPECT_EQ(DecodeSettings(*stored, {}).error_reporting, expected);
  }
}

// An unreadable or whitespace-only clipboard gives the empty-clipboard alert with no import;
// otherwise the raw text is imported, and on success the alert comes before mode and bypass are
// handed on, with stop and start only when connected.
TEST_F(MenuActionsTest, PasteLink) {
  struct Case {
    const char* name;
    Result<std::string> clipboard;
    State state;
    std::vector<std::string> calls;
  };
  // The trailing newline shows the text reaches import untrimmed, while the whitespace case, which
  // includes an ideographic space, counts as empty.
  const std::string link_nl = std::string(kLink) + "\n";
  // The percent-encoded fragment becomes the profile name that the alert shows ahead of the host.
  const std::string named = std::string(kLink) + "#%E7%BE%8E%E5%9B%BD";
  const Case kCases[] = {
      {"clipboard unreadable", Error("pbpaste: exit status 1"), State::kConnected,
       {"clipboard", "alert SorellVPN|剪贴板是空的，请先复制 vless:// 链接。"}},
      {"only white space", std::string(" \n\t\r\n\u3000"), State::kConnected,
       {"clipboard", "alert SorellVPN|剪贴板是空的，请先复制 vless:// 链接。"}},
      {"invalid link, no reconnect", std::string("vless://nonsense"), State::kConnected,
       {"clipboard", "import vless://nonsense",
        "alert SorellVPN|导入失败：invalid profile: bad port"}},
      // Handed on untrimmed; no name, so the server name shows twice.
      {"connected: alert, then restart", link_nl, State::kConnected,
       {"clipboard", "import " + link_nl, "alert SorellVPN|已导入配置 a.example（a.example）。",
        "mode ", "bypass ", "stop", "start"}},
      {"stopped: alert, no restart", named, State::kStopped,
       {"clipboard", "import " + named, "alert SorellVPN|已导入配置 美国（a.example）。", "mode ",
        "bypass "}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    desktop_.set_clipboard(c.clipboard);
    connection_.set_state(c.state);
    // Whatever the alert shows, no reconnection may have started while it
    // was open.
    std::vector<std::string> at_alert;
    // The hook copies the log at the moment the alert opens; the loop at the end checks that no
    // mode line was in it, so the reconnection waits for the alert.
    desktop_.on_alert = [&](const std::string&) { at_alert = Calls(); };
    log_.Clear();
    Click("从剪贴板粘贴连接链接");
    actions_->WaitForTasks();
    std::vector<std::string> calls = Calls();
    // The parser's words are not pinned, so this case checks only the prefix, the count, and that
    // no mode was handed on.
    if (c.name == std::string("invalid link, no reconnect")) {
      // The parser's own words follow the prefix.
      ASSERT_EQ(calls.size(), 3u);
      EXPECT_TRUE(calls[2].starts_with("alert SorellVPN|导入失败：invalid profile: ")) << calls[2];
      EXPECT_EQ(log_.Count("mode"), 0);
    } else {
      EXPECT_EQ(calls, c.calls);
    }
    for (const auto& l : at_alert) EXPECT_FALSE(l.starts_with("mode")) << l;
  }
}

// The report is written synchronously and replaces the longer old text in full; once deleted, it
// is created again with owner-only permissions.
TEST_F(MenuActionsTest, RouteReportIsWrittenPrivatelyAndOpenedInTheEditor) {
  connection_.set_route_report("SorellVPN 网站走向\n\nVPN   google.com\n");
  const std::string routes = files::Join(tmp_.path(), "routes.txt");
  // Starts from a readable 0644 file, so the later mode check is about a newly created file.
  ASSERT_TRUE(files::Write(routes, "an older and much longer report\n\n\n\n", 0644));
  Click("查看各网站走向");
  EXPECT_THAT(Calls(), ElementsAre("route report ", "open editor " + routes));
  EXPECT_EQ(*files::Read(routes), "SorellVPN 网站走向\n\nVPN   google.com\n");

  ASSERT_EQ(::unlink(routes.c_str()), 0);
  Click("查看各网站走向");
  struct stat st {};
  ASSERT_EQ(::stat(routes.c_str(), &st), 0);
  // Only the permission bits are compared: 0600 is owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Not writable: the editor is still asked.
  ASSERT_EQ(::unlink(routes.c_str()), 0);
  // A directory at the report path makes the write fail.
  ASSERT_EQ(::mkdir(routes.c_str(), 0700), 0);
  log_.Clear();
  Click("查看各网站走向");
  EXPECT_THAT(Calls(), ElementsAre("route report ", "open editor " + routes));
}

// The folder goes to the plain opener and the log to the application opener, even though no log
// file exists yet.
TEST_F(MenuActionsTest, FolderLogAndAboutItems) {
  Click("打开数据文件夹");
  Click("打开内核日志");  // no log yet: handed to the opener all the same
  Click("关于 SorellVPN");
  EXPECT_THAT(Calls(),
              ElementsAre("open plain " + tmp_.path(),
                          "open application " + files::Join(tmp_.path(), "core.log"),
                          "alert 关于 SorellVPN|SorellVPN 1.1.1\n智能分流：国内直连，国外走 VPN；"
                          "苹果、微软等在国内有服务器的服务也直连。\n内核：sing-box "
                          "1.14.3-mirakon.1（GPL-3.0）"));
}

// Each outcome maps to one alert: a count of restored services, the removed interface's name, a
// no-repair message, or the error text after the failure prefix.
TEST_F(MenuActionsTest, RepairShowsWhatWasDone) {
  struct Case {
    const char* name;
    Result<platform::RepairOutcome> outcome;
    const char* alert;
  };
  const Case kCases[] = {
      {"backup put back", platform::RepairOutcome{.restored_services = 3}, "已恢复 3 个网络服务的 DNS 设置"},
      {"one service", platform::RepairOutcome{.restored_services = 1}, "已恢复 1 个网络服务的 DNS 设置"},
      {"no backup", platform::RepairOutcome{}, "网络设置正常，无需修复"},
      {"leftover interface", platform::RepairOutcome{.removed_interface = "Mirakon"}, "已移除残留的虚拟网卡 Mirakon"},
      {"refused", Error("network repair refused: a core started by the launcher is still running"),
       "修复失败：network repair refused: a core started by the launcher is still running"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The lambda holds the case by reference, which is enough because WaitForTasks ends the repair
    // within the same pass.
    connection_.set_repair([&c] { return c.outcome; });
    log_.Clear();
    Click("修复网络");
    actions_->WaitForTasks();
    EXPECT_THAT(Calls(), ElementsAre("repair", std::string("alert SorellVPN|") + c.alert));
  }
}

// RepairNetwork is called directly, past the disabled item; in any state other than stopped not
// even a repair line is logged.
TEST_F(MenuActionsTest, RepairRunsOnlyWhenStopped) {
  // The menu disables the item; a click that crossed a connect is dropped.
  for (State state : {State::kStarting, State::kConnected, State::kDegraded}) {
    SCOPED_TRACE(static_cast<int>(state));
    connection_.set_state(state);
    log_.Clear();
    actions_->RepairNetwork();
    actions_->WaitForTasks();
    EXPECT_THAT(Calls(), IsEmpty());
  }
}

// The first repair blocks, so the second click arrives while it runs and is dropped: one repair
// and one alert. A click after it ends runs again, two repairs in total.
TEST_F(MenuActionsTest, OneRepairAtATime) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The future is shared so the copy held by the lambda can wait; set_value below releases it.
  connection_.set_repair([released] {
    released.wait();
    return Result<platform::RepairOutcome>(platform::RepairOutcome{.restored_services = 2});
  });
  Click("修复网络");
  Click("修复网络");  // while the first waits for its password
  release.set_value();
  actions_->WaitForTasks();
  EXPECT_THAT(Calls(), ElementsAre("repair", "alert SorellVPN|已恢复 2 个网络服务的 DNS 设置"));
  // Once its alert is gone, the item works again.
  Click("修复网络");
  actions_->WaitForTasks();
  EXPECT_EQ(log_.Count("repair"), 2);
}

// Spaces are trimmed and a repeated name is dropped, so three lines become two names in first-seen
// order.
TEST_F(MenuActionsTest, ApplySettingsHandsModeAndBypassListOn) {
  (void)settings_.Update([](Settings& s) { s.mode = "auto"; });
  ASSERT_TRUE(files::Write(BypassPath(), "  WeChat  \nQQ\nWeChat\n"));
  actions_->ApplySettings();
  // Even a mode the generator will refuse reaches the connection as it is.
  EXPECT_EQ(connection_.mode(), "auto");
  EXPECT_THAT(connection_.bypass(), ElementsAre("WeChat", "QQ"));
}

// ---- The bypass-list watcher, through the menu, on the fake clock ----

class BypassWatchTest : public MenuActionsTest {
 protected:
  // Starts the watcher with the list as `initial`, connected.
  void StartWatching(const std::string& initial) {
    // The list is written before the click, so the watcher's first reading is this text.
    ASSERT_TRUE(files::Write(BypassPath(), initial));
    connection_.set_state(State::kConnected);
    // The sleep count from before the click lets AwaitSleepCalls wait for the watcher's first
    // sleep, which follows its first reading.
    calls_before_ = clock_.sleep_calls();
    Click("不走 VPN 的程序…");
    ASSERT_TRUE(clock_.AwaitSleepCalls(calls_before_ + 1));  // the first reading is done
    log_.Clear();
  }

  // One second passes; returns once the watcher has read again and sleeps.
  void Tick() {
    // One more sleep call means the watcher woke, read the file, acted on it and went back to
    // sleep, so the log is settled on return.
    int calls = clock_.sleep_calls();
    clock_.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(clock_.AwaitSleepCalls(calls + 1));
  }

  int calls_before_ = 0;
};

// A change acts only on the fourth equal reading: seen at tick one, unchanged at two and three,
// applied at four, about three seconds after it was first seen. Ten more equal ticks give no
// second restart.
TEST_F(BypassWatchTest, OneSaveWhileConnectedRestartsOnceAboutThreeSecondsLater) {
  StartWatching("WeChat\n");
  ASSERT_TRUE(files::Write(BypassPath(), "WeChat\nQQ\n"));
  Tick();  // first seen
  Tick();
  Tick();
  EXPECT_EQ(log_.Count("start"), 0);
  Tick();  // the fourth equal reading
  EXPECT_THAT(Calls(), ElementsAre("mode ", "bypass WeChat,QQ", "stop", "start"));
  for (int i = 0; i < 10; ++i) Tick();
  EXPECT_EQ(log_.Count("start"), 1);
  EXPECT_TRUE(actions_->watching_bypass());
}

// A change undone after two ticks never reaches four equal readings; a comment and spacing parse
// to the same single name, so they count as no change.
TEST_F(BypassWatchTest, ChangesThatDoNotLastOrThatTheParserIgnoresRestartNothing) {
  StartWatching("WeChat\n");
  // Saved and undone within two seconds.
  ASSERT_TRUE(files::Write(BypassPath(), "WeChat\nQQ\n"));
  Tick();
  Tick();
  ASSERT_TRUE(files::Write(BypassPath(), "WeChat\n"));
  for (int i = 0; i < 6; ++i) Tick();
  // Only a comment and spacing.
  ASSERT_TRUE(files::Write(BypassPath(), "# 说明\n   WeChat   \n\n"));
  for (int i = 0; i < 6; ++i) Tick();
  EXPECT_THAT(Calls(), IsEmpty());
}

// A second click at ten minutes only opens the editor; the watcher still ends thirty minutes after
// the first click, and a single sleeper shows no second watcher.
TEST_F(BypassWatchTest, SecondClickOpensTheEditorAgainAndKeepsTheFirstEndTime) {
  StartWatching("WeChat\n");
  const int sleeps = clock_.sleep_calls();
  clock_.Advance(std::chrono::minutes(10));
  ASSERT_TRUE(clock_.AwaitSleepCalls(sleeps + 1));
  log_.Clear();
  Click("不走 VPN 的程序…");
  EXPECT_THAT(Calls(), ElementsAre("open editor " + BypassPath()));
  EXPECT_EQ(clock_.sleepers(), 1) << "no second watcher";

  // 30 minutes after the first click the watcher ends on its own.
  clock_.Advance(std::chrono::minutes(20));
  actions_->WaitForTasks();
  EXPECT_FALSE(actions_->watching_bypass());

  // An edit now restarts nothing; a new click starts a new watcher.
  ASSERT_TRUE(files::Write(BypassPath(), "WeChat\nQQ\n"));
  // A minute past the end, with nothing reading the file, the edit starts nothing.
  clock_.Advance(std::chrono::minutes(1));
  EXPECT_EQ(log_.Count("start"), 0);
  Click("不走 VPN 的程序…");
  EXPECT_TRUE(actions_->watching_bypass());
}

// When stopped, four readings hand the new list on with no stop or start.
TEST_F(BypassWatchTest, ChangeWhileStoppedIsHandedOnWithoutARestart) {
  StartWatching("WeChat\n");
  connection_.set_state(State::kStopped);
  ASSERT_TRUE(files::Write(BypassPath(), "QQ\n"));
  for (int i = 0; i < 4; ++i) Tick();
  EXPECT_THAT(Calls(), ElementsAre("mode ", "bypass QQ"));
}

// Shutdown ends the watcher and clears watching_bypass() before returning.
TEST_F(BypassWatchTest, ShutdownEndsTheWatcherAndClearsTheFlag) {
  StartWatching("WeChat\n");
  EXPECT_TRUE(actions_->watching_bypass());
  actions_->Shutdown();
  EXPECT_FALSE(actions_->watching_bypass());
}

}  // namespace
}  // namespace mirakon::app
