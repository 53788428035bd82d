// The network repair run for real: on macOS against the fake tools, after a
// launch that was killed while DNS pointed at the core; on Linux through the
// fake pkexec inside a network namespace of the test's own, where a leftover
// tun interface is made by hand.
#include "platform/launcher_integration_fixture.h"

#include <signal.h>
#include <stdlib.h>

namespace mirakon::platform::launcher_fixture {
namespace {

constexpr char kTun[] = "Mirakon";

// Runs `args` to its end; its exit status text and output.
std::string RunToEnd(const std::string& path, std::vector<std::string> args) {
  Running run(MakeCommand(path, std::move(args)));
  if (!run.ok()) return "did not start";
  if (!WaitFor([&] { return run.exited(); })) return "did not end";
  return run.exit_text() + "\n" + run.output();
}

class LauncherRepairTest : public LauncherTest {};

TEST_F(LauncherRepairTest, MacRestoresTheBackupOfAKilledLaunch) {
  LeaveKilledLaunch();
  const int flushes = CountCalls("dscacheutil\t-flushcache");
  ::unlink((state_ + "/prompt").c_str());

  FakeStateInEnvironment env(state_);
  auto launcher = NewMacLauncher(Options("macos"));
  Result<RepairOutcome> outcome = launcher->Repair(kTun);
  ASSERT_TRUE(outcome) << outcome.error().text() << "\ncalls:\n" << Calls();

  EXPECT_EQ(outcome->restored_services, 3);
  EXPECT_EQ(outcome->removed_interface, "");
  EXPECT_EQ(Dns(), Restored());
  EXPECT_FALSE(files::Exists(root_ + "/.dns_backup"));
  EXPECT_FALSE(files::Exists(root_ + "/lock")) << "the killed launch's lock was taken over and released";
  EXPECT_EQ(ReadOr(state_ + "/prompt"), kPrompt) << "the launch's own password dialog";
  EXPECT_EQ(CountCalls("dscacheutil\t-flushcache"), flushes + 1);
  EXPECT_EQ(CountCalls("networksetup\t-setdnsservers\tWi-Fi\t1.1.1.1\t2606:4700:4700::1111"), 1) << Calls();

  // Done once: a second repair finds nothing left to put back.
  std::filesystem::remove(state_ + "/calls");
  outcome = launcher->Repair(kTun);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->restored_services, 0);
  EXPECT_EQ(Calls().find("-setdnsservers"), std::string::npos) << Calls();
  EXPECT_EQ(CountCalls("dscacheutil\t-flushcache"), 1) << "the caches are flushed all the same";
  EXPECT_EQ(Dns(), Restored());
}

TEST_F(LauncherRepairTest, MacBackupLinesAreCountedOnlyWhenPutBack) {
  // Lines the restore refuses (not addresses, an unknown service) are not
  // counted; the values are never globbed or run.
  ASSERT_TRUE(files::MakeDirs(root_, 0700));
  ASSERT_TRUE(files::Write(root_ + "/.dns_backup",
                           "Wi-Fi\t8.8.8.8 8.8.4.4 \n"
                           "USB 10/100/1000 LAN\t/etc/host* \n"
                           "Thunderbolt Bridge\tEmpty\n"
                           "Corp VPN\t1.1.1.1; touch pwned \n"
                           "Gone Service\t9.9.9.9 \n"));
  SetDns(Overridden());
  FakeStateInEnvironment env(state_);
  Result<RepairOutcome> outcome = NewMacLauncher(Options("macos"))->Repair(kTun);
  ASSERT_TRUE(outcome) << outcome.error().text() << "\ncalls:\n" << Calls();

  EXPECT_EQ(outcome->restored_services, 2) << Calls();
  DnsState want = Overridden();
  want[kWifi] = "8.8.8.8\n8.8.4.4\n";
  want[kBridge] = "";
  EXPECT_EQ(Dns(), want);
  EXPECT_EQ(Calls().find("/etc/host"), std::string::npos) << Calls();
  EXPECT_FALSE(files::Exists(state_ + "/pwned"));
  EXPECT_FALSE(files::Exists(root_ + "/.dns_backup"));
}

TEST_F(LauncherRepairTest, RefusedWhileACoreOfOursRuns) {
  // A core still running on the root folder (its script gone) relies on the
  // override; the repair leaves everything as it is, on both systems.
  ASSERT_TRUE(files::MakeDirs(root_, 0700));
  ASSERT_TRUE(files::Write(root_ + "/.dns_backup", kBackup));
  SetDns(Overridden());
  Running core(MakeCommand("/bin/sh", {"-c", "sleep 600; :", "core", "run", "-D", root_ + "/core"}));
  ASSERT_TRUE(core.ok());
  FakeStateInEnvironment env(state_);
  for (const char* fakes : {"macos", "linux"}) {
    SCOPED_TRACE(fakes);
    auto launcher = std::string(fakes) == "macos" ? NewMacLauncher(Options(fakes)) : NewLinuxLauncher(Options(fakes));
    Result<RepairOutcome> outcome = launcher->Repair(kTun);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "network repair refused: a core started by the launcher is still running");
  }
  EXPECT_EQ(Dns(), Overridden());
  EXPECT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);
  EXPECT_EQ(Calls().find("-setdnsservers"), std::string::npos) << Calls();
}

TEST_F(LauncherRepairTest, UnsafeRootFolderIsRefused) {
  // A root folder another user could have made or swapped: nothing read
  // from it is trusted.
  ASSERT_TRUE(files::MakeDirs(root_, 0777));
  ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
  ASSERT_TRUE(files::Write(root_ + "/.dns_backup", "Wi-Fi\t6.6.6.6 \n"));
  FakeStateInEnvironment env(state_);
  Result<RepairOutcome> outcome = NewMacLauncher(Options("macos"))->Repair(kTun);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "network repair refused: unsafe root folder " + root_);
  EXPECT_EQ(Calls().find("6.6.6.6"), std::string::npos) << Calls();
}

TEST_F(LauncherRepairTest, OnlyAFinishedRepairCountsAsDone) {
  // Script runners that answer otherwise: the password refused, a script
  // that ended without its answer or with one that is not a count.
  struct Case {
    const char* name;
    const char* runner;  // the body of the stand-in osascript
    const char* error;
  };
  const Case kCases[] = {
      {"password refused", "echo '0:42: execution error: User canceled. (-128)' >&2; exit 1",
       "network repair failed (exit status 1): 0:42: execution error: User canceled. (-128)"},
      {"no answer", "exit 0", "network repair failed (<nil>)"},
      {"answer and failure", "echo 'mirakon-repair: restored 3'; exit 1",
       "network repair failed (exit status 1): mirakon-repair: restored 3"},
      {"not a count", "echo 'mirakon-repair: restored 3x'", "network repair: unexpected count"},
      {"unknown answer", "echo 'mirakon-repair: fixed'", "network repair: unexpected answer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp_.Sub(std::string("runner-") + c.name);
    ASSERT_TRUE(files::MakeDirs(dir, 0755));
    ASSERT_TRUE(files::Write(dir + "/osascript", std::string("#!/bin/sh\n") + c.runner + "\n", 0755));
    LauncherOptions o = Options("macos");
    o.search_path = dir;
    Result<RepairOutcome> outcome = NewMacLauncher(o)->Repair(kTun);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), c.error);
  }
}

TEST_F(LauncherRepairTest, AsRootTheScriptRunsWithoutTheRunner) {
  // No password dialog when the program already is root: the same script
  // runs directly (here against a root folder without a backup, and with no
  // interface of that name on this host).
  LauncherOptions o = Options("macos");
  o.is_root = [] { return true; };
  o.search_path = tmp_.Sub("nothing-here");
  FakeStateInEnvironment env(state_);
  // The script's cache flush finds the fake tools first.
  const std::string path = SearchPathFromEnvironment();
  ::setenv("PATH", (std::string(kFakesDir) + "/macos:" + path).c_str(), 1);
  std::vector<Result<RepairOutcome>> outcomes;
  outcomes.push_back(NewMacLauncher(o)->Repair("mirakon-none"));
  outcomes.push_back(NewLinuxLauncher(o)->Repair("mirakon-none"));
  ::setenv("PATH", path.c_str(), 1);
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->restored_services, 0);
    EXPECT_EQ(outcome->removed_interface, "");
  }
  EXPECT_FALSE(files::Exists(state_ + "/prompt"));
  EXPECT_EQ(CountCalls("dscacheutil\t-flushcache"), 1) << Calls();
  EXPECT_EQ(Entries(root_), std::vector<std::string>{}) << "the lock is released";
}

// The Linux side inside a network namespace of its own, entered by a
// wrapper that stands where pkexec is looked up.
class LinuxRepairTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    netns_ = std::make_unique<Running>(MakeCommand("/usr/bin/unshare", {"-n", "sleep", "600"}));
    ASSERT_TRUE(netns_->ok());
    pid_ = std::to_string(netns_->process().pid());
    // unshare has made the namespace once it runs sleep.
    ASSERT_TRUE(WaitFor([&] { return ReadOr("/proc/" + pid_ + "/comm", "") == "sleep\n"; }));
    wrapper_ = tmp_.Sub("netns-bin");
    ASSERT_TRUE(files::MakeDirs(wrapper_, 0755));
    ASSERT_TRUE(files::Write(wrapper_ + "/pkexec",
                             "#!/bin/sh\nexec nsenter -t " + pid_ + " -n " +
                                 ShellQuote(std::string(kFakesDir) + "/linux/pkexec") + " \"$@\"\n",
                             0755));
  }

  // Runs `script` with sh inside the namespace.
  std::string InNamespace(const std::string& script) {
    return RunToEnd("/usr/bin/nsenter", {"-t", pid_, "-n", "/bin/sh", "-c", script});
  }

  bool HasLink(const std::string& name) {
    return InNamespace("ip link show dev " + name + " >/dev/null 2>&1 && echo present").find("present") !=
           std::string::npos;
  }

  LauncherOptions NamespaceOptions() {
    LauncherOptions o = Options("linux");
    o.search_path = wrapper_;
    return o;
  }

  std::unique_ptr<Running> netns_;  // its end takes the namespace with it
  std::string pid_;
  std::string wrapper_;
};

TEST_F(LinuxRepairTest, LeftoverTunWithTheCoresAddressIsRemoved) {
  struct Case {
    const char* name;
    const char* setup;
    const char* removed;
    bool left;  // the interface is still there afterwards
  };
  const Case kCases[] = {
      {"left behind", "ip tuntap add dev Mirakon mode tun && ip addr add 172.19.0.1/30 dev Mirakon", "Mirakon",
       false},
      {"nothing left", "true", "", false},
      {"someone else's tun of that name", "ip tuntap add dev Mirakon mode tun && ip addr add 10.8.0.1/24 dev Mirakon",
       "", true},
  };
  FakeStateInEnvironment env(state_);
  auto launcher = NewLinuxLauncher(NamespaceOptions());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    InNamespace("ip link delete dev Mirakon 2>/dev/null");
    ASSERT_EQ(InNamespace(std::string(c.setup) + " && echo made"), "<nil>\nmade\n");
    std::filesystem::remove(state_ + "/calls");

    Result<RepairOutcome> outcome = launcher->Repair(kTun);
    ASSERT_TRUE(outcome) << outcome.error().text() << "\ncalls:\n" << Calls();
    EXPECT_EQ(outcome->removed_interface, c.removed);
    EXPECT_EQ(outcome->restored_services, 0);
    EXPECT_EQ(HasLink(kTun), c.left);
    EXPECT_EQ(CountCalls("pkexec\t/bin/sh\t-c\t"), 0) << "the script travels as one argument";
    EXPECT_NE(Calls().find("\tmirakon-launcher\t" + root_ + "\trepair\tMirakon\n"), std::string::npos) << Calls();
  }
  EXPECT_EQ(Entries(root_), std::vector<std::string>{}) << "the lock is released";
}

TEST_F(LinuxRepairTest, BadInterfaceNamesNeverReachTheRootSide) {
  const char* kNames[] = {"", ".", "..", "-f", "a b", "tun/0", "x;reboot", "averyveryverylongname"};
  FakeStateInEnvironment env(state_);
  auto launcher = NewLinuxLauncher(NamespaceOptions());
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    Result<RepairOutcome> outcome = launcher->Repair(name);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), std::string("not an interface name: ") + name);
  }
  EXPECT_EQ(Calls(), "");
}

}  // namespace
}  // namespace mirakon::platform::launcher_fixture
