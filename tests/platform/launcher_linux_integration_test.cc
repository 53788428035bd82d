// The Linux launcher run for real through the fake pkexec.
#include "platform/launcher_integration_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

namespace mirakon::platform::launcher_fixture {
namespace {

TEST_F(LauncherTest, LinuxAppProcessGoneStopsCore) {
  Running app(MakeCommand("/bin/sleep", {"600"}));
  ASSERT_TRUE(app.ok());
  LauncherOptions o = Options("linux");
  o.app_pid = app.process().pid();
  auto launcher = NewLinuxLauncher(o);
  Command cmd = Core(data_);
  PrepareAs(*launcher, cmd, digest_, kNobody);

  Running run(cmd);
  ASSERT_TRUE(WaitFor([&] { return files::Exists(state_ + "/utun") || run.exited(); })) << Diagnostics(run);
  ASSERT_FALSE(run.exited()) << Diagnostics(run);

  ASSERT_TRUE(app.process().Signal(SIGKILL));
  ASSERT_TRUE(WaitFor([&] { return app.exited(); }));
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  EXPECT_NE(run.output().find("received SIGTERM"), std::string::npos) << run.output();
  EXPECT_FALSE(files::Exists(state_ + "/utun")) << "the core did not take its interface down";
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"});
}

TEST_F(LauncherTest, LinuxLauncherRunsCoreAndStopsOnStopFile) {
  auto launcher = NewLinuxLauncher(Options("linux"));
  Command cmd = Core(data_);
  PrepareAs(*launcher, cmd, digest_, kNobody);
  ASSERT_EQ(cmd.path, std::string(kFakesDir) + "/linux/pkexec");

  Running run(cmd);
  ASSERT_TRUE(WaitFor([&] { return files::Exists(state_ + "/utun") || run.exited(); })) << Diagnostics(run);
  ASSERT_FALSE(run.exited()) << Diagnostics(run);
  EXPECT_EQ(CoreArgs(), RootCoreArgs());
  EXPECT_EQ(ReadOr(root_ + "/config.json"), kConfig);
  std::string core_env = ReadOr(state_ + "/core_env");
  EXPECT_EQ(core_env.find("MIRAKON_"), std::string::npos) << "pkexec cleans the environment\n" << core_env;

  launcher->StopProcess(run.process());
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  EXPECT_EQ(run.exit_text(), "<nil>");
  EXPECT_EQ(Dns(), kInitialDns) << "the Linux launcher leaves DNS to the core";
  ExpectRestored(data_, kInitialDns);
  // pkexec keeps the output pipe: the core's lines, standard error included,
  // reach the caller, which appends them to core.log itself.
  EXPECT_NE(run.output().find("received SIGTERM"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find("WARN"), std::string::npos) << run.output();
  EXPECT_FALSE(files::Exists(files::Join(data_, "core.log"))) << "root wrote into the user's folder";
  for (const std::string& line : run.lines()) {
    EXPECT_EQ(launcher->RefusalReason(line), std::nullopt) << line;
  }
}

}  // namespace
}  // namespace mirakon::platform::launcher_fixture
