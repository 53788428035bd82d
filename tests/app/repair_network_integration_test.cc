// The "修复网络" item end to end on the macOS launcher and its fake tools:
// the click runs the real repair behind the password dialog, and the alert
// says what it did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/menu_actions.h"
#include "app/tray_menu.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_connection.h"
#include "fakes/fake_tray_backend.h"
#include "platform/launcher_integration_fixture.h"

namespace mirakon::platform::launcher_fixture {
namespace {

using ::testing::ElementsAre;

// The launcher fixture with the menu on top: a connection that hands the
// repair to a real macOS launcher over the fake tools.
class RepairItemTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    launcher_ = NewMacLauncher(Options("macos"));
    connection_.set_repair([this] { return launcher_->Repair("Mirakon"); });
    settings_ = std::make_unique<app::SettingsStore>(files::Join(data_, "settings.json"));
    settings_->Load([] { return "id-1"; });
    auto backend = std::make_unique<fakes::FakeTrayBackend>();
    tray_fake_ = backend.get();
    tray_ = std::make_unique<TrayController>(std::move(backend));
    actions_ = std::make_unique<app::MenuActions>(app::MenuActionsOptions{
        .connection = &connection_,
        .desktop = &desktop_,
        .settings = settings_.get(),
        .clock = &clock_,
        .data_dir = data_,
    });
    app::TrayMenu::Options options;
    options.actions = actions_->Bind();
    menu_ = std::make_unique<app::TrayMenu>(*tray_, std::move(options));
    menu_->ShowAtStart(true);
    menu_->ShowState(runner::State::kStopped, "○ 未连接");
    tray_fake_->RunPosted();
  }

  void TearDown() override { actions_->Shutdown(); }

  // Clicks "修复网络" and waits for the repair and its alert.
  std::vector<std::string> ClickRepair() {
    log_.Clear();
    tray_fake_->Click(tray_fake_->Find("修复网络"));
    actions_->WaitForTasks();
    std::vector<std::string> calls;
    for (auto& line : log_.Lines()) {
      if (line != "state") calls.push_back(line);
    }
    return calls;
  }

  std::unique_ptr<Launcher> launcher_;
  fakes::FakeClock clock_;
  fakes::CallLog log_;
  fakes::FakeConnection connection_{&log_};
  fakes::FakeDesktop desktop_{&log_};
  std::unique_ptr<app::SettingsStore> settings_;
  fakes::FakeTrayBackend* tray_fake_ = nullptr;
  std::unique_ptr<TrayController> tray_;
  std::unique_ptr<app::MenuActions> actions_;
  std::unique_ptr<app::TrayMenu> menu_;
};

TEST_F(RepairItemTest, BackupOfAKilledLaunchIsRestoredAndCounted) {
  LeaveKilledLaunch();
  FakeStateInEnvironment env(state_);
  EXPECT_THAT(ClickRepair(), ElementsAre("repair", "alert SorellVPN|已恢复 3 个网络服务的 DNS 设置"));
  EXPECT_EQ(Dns(), Restored());
  EXPECT_FALSE(files::Exists(root_ + "/.dns_backup"));
  EXPECT_EQ(ReadOr(state_ + "/prompt"), kPrompt);

  // Nothing left: the second click says so.
  EXPECT_THAT(ClickRepair(), ElementsAre("repair", "alert SorellVPN|网络设置正常，无需修复"));
  EXPECT_EQ(Dns(), Restored());
}

TEST_F(RepairItemTest, NoBackupNeedsNoRepair) {
  FakeStateInEnvironment env(state_);
  EXPECT_THAT(ClickRepair(), ElementsAre("repair", "alert SorellVPN|网络设置正常，无需修复"));
  EXPECT_EQ(Dns(), kInitialDns);
  EXPECT_EQ(Calls().find("-setdnsservers"), std::string::npos) << Calls();
  EXPECT_EQ(CountCalls("dscacheutil\t-flushcache"), 1);
}

TEST_F(RepairItemTest, ItemIsDisabledWhileConnected) {
  // A live connection: the item is greyed out and the click never reaches
  // the launcher, so the override and its backup stay.
  ASSERT_TRUE(files::MakeDirs(root_, 0700));
  ASSERT_TRUE(files::Write(root_ + "/.dns_backup", kBackup));
  SetDns(Overridden());
  connection_.set_state(runner::State::kConnected);
  menu_->ShowState(runner::State::kConnected, "● 已连接");
  tray_fake_->RunPosted();
  FakeStateInEnvironment env(state_);
  EXPECT_THAT(ClickRepair(), ::testing::IsEmpty());
  EXPECT_EQ(Dns(), Overridden());
  EXPECT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);
}

}  // namespace
}  // namespace mirakon::platform::launcher_fixture
