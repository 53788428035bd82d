// DNS under faults, end to end: the app (a process of its own running the
// runner and the macOS launcher on the fake tools), the launcher script and
// the stand-in core are killed with SIGKILL while connected, singly and all
// at once, and the system's DNS settings (the fake networksetup's state)
// must never be left pointing at a core that is gone.

#include "runner/core_faults_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace mirakon::runner::faults_fixture {
namespace {

TEST_F(CoreFaultsTest, AppKilledWhileConnectedEndsTheCoreAndRestoresDns) {
  auto app = App();
  ASSERT_TRUE(app->ok());
  ASSERT_TRUE(AwaitLine(*app, "start ok")) << Diagnostics(*app);
  ASSERT_TRUE(AwaitDns(Overridden())) << Diagnostics(*app);
  EXPECT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);
  const int core = CorePid();
  ASSERT_GT(core, 0);
  ASSERT_EQ(::kill(core, 0), 0);

  const int group = app->process().pid();
  const auto killed = steady_clock::now();
  ASSERT_TRUE(app->process().Signal(SIGKILL));
  // Bounded well past the script's one-second poll; the time it takes is
  // recorded (the goal is measured by the benchmark, not held here).
  ASSERT_TRUE(AwaitDns(kUserDns, seconds(10))) << Diagnostics(*app);
  RecordProperty("dns_restored_ms", static_cast<int>(std::chrono::duration_cast<milliseconds>(
                                                         steady_clock::now() - killed)
                                                         .count()));
  EXPECT_EQ(app->exit_text(), "signal: killed");
  // The core got SIGTERM from the script, not the kill of the app.
  EXPECT_NE(ReadOr(files::Join(data_, "core.log")).find("received SIGTERM"), std::string::npos)
      << Diagnostics(*app);
  // Everything the app started ends by itself: script runner, script, core
  // and the log writer.
  EXPECT_TRUE(WaitFor([&] { return LiveInGroup(group) == 0; }, seconds(10))) << Diagnostics(*app);
  EXPECT_NE(::kill(core, 0), 0) << "the core outlived the app";
  ExpectCleanedUp();
}

TEST_F(CoreFaultsTest, CoreKilledIsRestartedThreeTimesWithDnsFollowingIt) {
  auto app = App();
  ASSERT_TRUE(app->ok());
  ASSERT_TRUE(AwaitLine(*app, "start ok")) << Diagnostics(*app);
  ASSERT_TRUE(AwaitDns(Overridden())) << Diagnostics(*app);
  const int first = CorePid();
  ASSERT_GT(first, 0);

  // A crash: the script sees its core gone, restores DNS and ends before
  // the runner sees the end, so no moment of "reconnecting" has DNS pointed
  // at a dead core.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(AwaitLine(*app, "state 1 reconnecting (1/3)")) << Diagnostics(*app);
  EXPECT_EQ(Dns(), kUserDns) << Diagnostics(*app);
  EXPECT_FALSE(files::Exists(root_ + "/.dns_backup"));

  // The restart (3 s later) connects a new core and points DNS at it again,
  // saving the user's own servers, not the core's address.
  ASSERT_TRUE(AwaitLine(*app, "state 2 connected", 2)) << Diagnostics(*app);
  ASSERT_TRUE(AwaitDns(Overridden())) << Diagnostics(*app);
  const int second = CorePid();
  EXPECT_NE(second, first);
  ASSERT_EQ(::kill(second, 0), 0);
  EXPECT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);

  // The next crash, and no core comes up again: three tries (3, 6 and 9 s
  // apart), then the runner gives up. DNS is the user's throughout.
  const std::size_t before = StatesAfter(*app, 0).size();
  ASSERT_TRUE(files::Write(state_ + "/core-exits", ""));
  ASSERT_EQ(::kill(second, SIGKILL), 0);
  ASSERT_TRUE(AwaitLine(*app, "state 0 core exited: see core.log", 1, seconds(60))) << Diagnostics(*app);
  EXPECT_EQ(StatesAfter(*app, before),
            (std::vector<std::string>{"state 1 reconnecting (1/3)", "state 1 starting", "state 1 reconnecting (2/3)",
                                      "state 1 starting", "state 1 reconnecting (3/3)", "state 1 starting",
                                      "state 0 core exited: see core.log"}))
      << Diagnostics(*app);
  ExpectCleanedUp();
  // DNS was pointed at a core only while one ran: twice, once per service.
  EXPECT_EQ(CountCalls("networksetup\t-setdnsservers\tWi-Fi\t172.19.0.2"), 2) << Calls();
  EXPECT_EQ(CountCalls("networksetup\t-setdnsservers\tUSB LAN\t172.19.0.2"), 2) << Calls();
  EXPECT_EQ(Calls().find("\tOld Ethernet"), std::string::npos) << Calls();
}

TEST_F(CoreFaultsTest, PowerOffLeavesABackupThatTheNextConnectRestoresFirst) {
  ASSERT_NO_FATAL_FAILURE(PowerOffWhileConnected());
  std::filesystem::remove(state_ + "/calls");

  auto app = App();
  ASSERT_TRUE(app->ok());
  ASSERT_TRUE(AwaitLine(*app, "start ok")) << Diagnostics(*app);
  ASSERT_TRUE(AwaitDns(Overridden())) << Diagnostics(*app);
  // The stale backup went back before the services were listed and saved
  // anew, so the new backup holds the user's servers, not the core's.
  const std::string calls = Calls();
  const std::size_t put_back =
      calls.find("networksetup\t-setdnsservers\tWi-Fi\t1.1.1.1\t2606:4700:4700::1111\n");
  const std::size_t listed = calls.find("networksetup\t-listnetworkserviceorder\n");
  ASSERT_NE(put_back, std::string::npos) << calls;
  ASSERT_NE(listed, std::string::npos) << calls;
  EXPECT_LT(put_back, listed) << calls;
  EXPECT_NE(calls.find("networksetup\t-setdnsservers\tUSB LAN\tEmpty\n"), std::string::npos) << calls;
  EXPECT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);

  // A disconnect puts back the user's servers, and nothing of the dead
  // launch is left in the root-owned folder.
  ASSERT_TRUE(app->process().Signal(SIGTERM));
  ASSERT_TRUE(AwaitLine(*app, "quit")) << Diagnostics(*app);
  ExpectCleanedUp();
}

}  // namespace
}  // namespace mirakon::runner::faults_fixture
