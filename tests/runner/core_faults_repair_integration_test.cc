// After a power loss while connected, the network repair ("修复网络") puts
// the user's DNS back without connecting: the app's own launcher, run as the
// menu item runs it once the app is stopped.

#include "runner/core_faults_fixture.h"

#include <filesystem>
#include <string>

#include "platform/launcher.h"
#include "runner/start_config.h"

namespace mirakon::runner::faults_fixture {
namespace {

TEST_F(CoreFaultsTest, PowerOffThenRepairRestoresWithoutConnecting) {
  ASSERT_NO_FATAL_FAILURE(PowerOffWhileConnected());
  std::filesystem::remove(state_ + "/calls");
  std::filesystem::remove(state_ + "/pid");

  platform::LauncherOptions o;
  o.is_root = [] { return false; };
  o.search_path = MIRAKON_FAKES_DIR "/macos";
  o.state_dir = root_;
  o.admin_prompt = "needs rights";
  auto launcher = platform::NewMacLauncher(std::move(o));
  Result<platform::RepairOutcome> outcome = launcher->Repair(kTunName);
  ASSERT_TRUE(outcome) << outcome.error().text() << "\ncalls:\n" << Calls();

  EXPECT_EQ(outcome->restored_services, 2);
  EXPECT_EQ(Dns(), kUserDns);
  EXPECT_FALSE(files::Exists(root_ + "/.dns_backup"));
  // Without connecting: no core started, no service listed or saved anew.
  EXPECT_FALSE(files::Exists(state_ + "/pid"));
  EXPECT_EQ(Calls().find("-listnetworkserviceorder"), std::string::npos) << Calls();
  EXPECT_EQ(LiveCores(root_ + "/core"), 0);

  // A connect after the repair saves the user's own servers.
  auto app = App();
  ASSERT_TRUE(app->ok());
  ASSERT_TRUE(AwaitLine(*app, "start ok")) << Diagnostics(*app);
  ASSERT_TRUE(AwaitDns(Overridden())) << Diagnostics(*app);
  EXPECT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);
  ASSERT_TRUE(app->process().Signal(SIGTERM));
  ASSERT_TRUE(AwaitLine(*app, "quit")) << Diagnostics(*app);
  ExpectCleanedUp();
}

}  // namespace
}  // namespace mirakon::runner::faults_fixture
