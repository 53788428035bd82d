#include "app/start_at_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/menu_bar_app.h"
#include "base/files.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_connection.h"
#include "fakes/fake_tray_backend.h"
#include "fakes/temp_dir.h"

namespace mirakon::app {
namespace {

constexpr char kProgram[] = "/opt/SorellVPN dev/mirakon-vpn";

// The whole app on a recording tray, with the host's real login entry kept
// under a temporary home.
class StartAtLoginTest : public ::testing::Test {
 protected:
  StartAtLoginTest() : connection_(&log_), desktop_(&log_), settings_(tmp_.Sub("settings.json")) {
    settings_.Load([] { return "id-1"; });
    entry_ =
        NewLoginEntry(kProgram, {.home = tmp_.Sub("home"), .xdg_config_home = tmp_.Sub("config")});
  }

  // A fresh tray and app, as a new run of the program would have.
  void Start(platform::Autostart* entry) {
    app_.reset();
    auto backend = std::make_unique<fakes::FakeTrayBackend>();
    tray_fake_ = backend.get();
    tray_ = std::make_unique<platform::TrayController>(std::move(backend));
    app_ = std::make_unique<MenuBarApp>(*tray_, MenuBarAppOptions{
                                                    .connection = &connection_,
                                                    .desktop = &desktop_,
                                                    .settings = &settings_,
                                                    .clock = &clock_,
                                                    .data_dir = tmp_.path(),
                                                    .login_entry = entry,
                                                });
    app_->Start();
    tray_fake_->RunPosted();
  }
  void Start() { Start(entry_.get()); }

  int Alerts() const { return log_.Count("alert"); }

  // A click as the desktop delivers it, and what it changed in the menu.
  void Click() {
    tray_fake_->Click(tray_fake_->Find("登录时启动并连接"));
    tray_fake_->RunPosted();
  }

  bool Checked() {
    return tray_fake_->items().at(static_cast<size_t>(app_->menu().login_item())).checked;
  }

  std::string EntryPath() const { return tmp_.Sub("config/autostart/com.mirakon.vpn.desktop"); }

  fakes::TempDir tmp_;
  fakes::FakeClock clock_;
  fakes::CallLog log_;
  fakes::FakeConnection connection_;
  fakes::FakeDesktop desktop_;
  SettingsStore settings_;
  fakes::FakeTrayBackend* tray_fake_ = nullptr;
  std::unique_ptr<platform::TrayController> tray_;
  std::unique_ptr<platform::Autostart> entry_;
  std::unique_ptr<MenuBarApp> app_;
};

TEST_F(StartAtLoginTest, TheHostEntryIsNamedAfterTheProduct) {
  EXPECT_EQ(entry_->EntryPath(), EntryPath());
  ASSERT_TRUE(entry_->Enable());
  Result<std::string> text = files::Read(EntryPath());
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, ::testing::HasSubstr("\nName=SorellVPN\n"));
  EXPECT_THAT(*text, ::testing::HasSubstr("\nExec=\"/opt/SorellVPN dev/mirakon-vpn\" -connect\n"));
}

TEST_F(StartAtLoginTest, TheMarkAtStartIsWhetherTheEntryExists) {
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "entry exists" : "no entry");
    if (exists) {
      ASSERT_TRUE(entry_->Enable());
    } else {
      ASSERT_TRUE(entry_->Disable());
    }
    Start();
    EXPECT_EQ(Checked(), exists);
  }
}

TEST_F(StartAtLoginTest, EachClickSwitchesTheEntryAndTheMarkFollowsIt) {
  Start();
  ASSERT_FALSE(Checked());

  Click();
  EXPECT_TRUE(files::Exists(EntryPath()));
  EXPECT_TRUE(Checked());

  Click();
  EXPECT_FALSE(files::Exists(EntryPath()));
  EXPECT_FALSE(Checked());
  EXPECT_EQ(Alerts(), 0);
}

TEST_F(StartAtLoginTest, AClickReadsTheFileNotTheMark) {
  Start();
  // Written behind the menu's back: the mark still says off, but the file
  // decides, so the click removes the entry.
  ASSERT_TRUE(entry_->Enable());
  ASSERT_FALSE(Checked());
  Click();
  EXPECT_FALSE(files::Exists(EntryPath()));
  EXPECT_FALSE(Checked());

  // Removed by hand while marked: the next click writes it again.
  Click();
  ASSERT_TRUE(Checked());
  ASSERT_TRUE(entry_->Disable());
  Click();
  EXPECT_TRUE(files::Exists(EntryPath()));
  EXPECT_TRUE(Checked());
}

TEST_F(StartAtLoginTest, AFailureIsShownAndTheMarkStaysWithTheFile) {
  // A file where the autostart folder belongs: the entry cannot be written.
  ASSERT_TRUE(files::MakeDirs(tmp_.Sub("config")));
  ASSERT_TRUE(files::Write(tmp_.Sub("config/autostart"), "not a folder"));
  Start();
  Click();
  EXPECT_EQ(Alerts(), 1);
  EXPECT_THAT(log_.Lines(),
              ::testing::Contains("alert SorellVPN|无法更改登录时启动：mkdir " +
                                  tmp_.Sub("config/autostart") + ": not a directory"));
  EXPECT_FALSE(Checked());
  EXPECT_FALSE(files::Exists(EntryPath()));
}

TEST_F(StartAtLoginTest, WithoutAnEntryTheItemIsInert) {
  Start(nullptr);
  Click();
  EXPECT_FALSE(Checked());
  EXPECT_EQ(Alerts(), 0);
  EXPECT_FALSE(files::Exists(EntryPath()));
}

}  // namespace
}  // namespace mirakon::app
