// The macOS launcher run for real against the fake macOS tools: DNS saved,
// overridden and restored every time, attacks on the user's folder, a core
// that ignores SIGTERM, overlapping launches, hostile folder names.
#include "platform/launcher_integration_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

namespace mirakon::platform::launcher_fixture {
namespace {

TEST_F(LauncherTest, ConnectOverridesDnsAndStopFileRestoresIt) {
  auto launcher = NewMacLauncher(Options("macos"));
  MakeUserLog(data_, kNobody);
  Command cmd = Core(data_);
  PrepareAs(*launcher, cmd, digest_, kNobody);
  ASSERT_EQ(cmd.path, std::string(kFakesDir) + "/macos/osascript");

  Running run(cmd);
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(AwaitConnected(run)) << Diagnostics(run);

  EXPECT_EQ(Dns(), Overridden());
  EXPECT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);
  EXPECT_EQ(ReadOr(root_ + "/config.json"), kConfig) << "the core runs on the private copy";
  EXPECT_EQ(CoreArgs(), RootCoreArgs());
  EXPECT_EQ(Entries(data_), (std::vector<std::string>{"config.json", "core.log"}));
  EXPECT_EQ(CountCalls("dscacheutil\t-flushcache"), 1);
  EXPECT_EQ(ReadOr(state_ + "/prompt"), kPrompt);
  EXPECT_EQ(CountCalls("sudo\t-n\t-u\t#65534\t--\t/bin/sh\t-c\texec cat >>\"$1\"\tmirakon-log\t" + data_ + "/core.log"),
            1)
      << Calls();
  std::string core_env = ReadOr(state_ + "/core_env");
  EXPECT_EQ(core_env.find("MIRAKON_CALLER_ONLY"), std::string::npos) << "the script runner cleans the environment";
  struct stat st;
  ASSERT_EQ(::lstat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);

  auto asked = std::chrono::steady_clock::now();
  launcher->StopProcess(run.process());
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  // One poll of the script plus the core's exit; far below the runner's
  // five seconds before it kills.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4));
  EXPECT_EQ(run.exit_text(), "<nil>");

  ExpectRestored(data_);
  EXPECT_EQ(CountCalls("killall\t-HUP\tmDNSResponder"), 2);
  // The user's writer appended the core's output, standard error included.
  std::string log = ReadOr(files::Join(data_, "core.log"));
  EXPECT_NE(log.find("received SIGTERM"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN"), std::string::npos) << "standard error goes to the log too\n" << log;
  ASSERT_EQ(::stat(files::Join(data_, "core.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(kNobody));
}

TEST_F(LauncherTest, PlantedFilesInUsersFolderAreNeverTouchedAsRoot) {
  // Everything the script once read or wrote in the user's folder, planted
  // by a program of the user: links to files the user may not write, and a
  // backup whose values would point DNS elsewhere (a glob among them).
  const std::string outside = tmp_.Sub("outside");
  ASSERT_TRUE(files::MakeDirs(outside, 0755));
  const std::map<std::string, std::string> kLinks = {
      {"core.log", "log victim\n"},
      {".dns_backup.new", "new victim\n"},
      {".dns_backup.tmp", "tmp victim\n"},
  };
  for (const auto& [name, content] : kLinks) {
    ASSERT_TRUE(files::Write(outside + "/" + name, content, 0644));
    std::filesystem::create_symlink(outside + "/" + name, files::Join(data_, name));
  }
  const std::string planted = "Wi-Fi\t6.6.6.6 /etc/host* \nUSB 10/100/1000 LAN\t6.6.6.6 \n";
  ASSERT_TRUE(files::Write(files::Join(data_, ".dns_backup"), planted));

  auto launcher = NewMacLauncher(Options("macos"));
  Command cmd = Core(data_);
  PrepareAs(*launcher, cmd, digest_, kNobody);
  {
    Running run(cmd);
    ASSERT_TRUE(AwaitConnected(run)) << Diagnostics(run);
    EXPECT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup) << "the saved values are the system's own";
    launcher->StopProcess(run.process());
    ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  }
  EXPECT_EQ(Dns(), Restored());
  EXPECT_EQ(Calls().find("6.6.6.6"), std::string::npos) << Calls();
  EXPECT_EQ(Calls().find("/etc/host"), std::string::npos) << Calls();
  for (const auto& [name, content] : kLinks) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsLink(files::Join(data_, name)));
    EXPECT_EQ(ReadOr(outside + "/" + name), content);
  }
  EXPECT_EQ(ReadOr(files::Join(data_, ".dns_backup")), planted);
}

TEST_F(LauncherTest, BackupValuesAreCheckedAndNeverGlobbed) {
  // A backup in the root folder (left by a killed launch) is still checked
  // value by value: two servers stay two arguments, and a line that is not
  // addresses or Empty is skipped.
  ASSERT_TRUE(files::MakeDirs(root_, 0700));
  ASSERT_TRUE(files::Write(root_ + "/.dns_backup",
                           "Wi-Fi\t8.8.8.8 8.8.4.4 \n"
                           "USB 10/100/1000 LAN\t/etc/host* \n"
                           "Thunderbolt Bridge\tEmpty\n"
                           "Corp VPN\t1.1.1.1; touch pwned \n"
                           "iPhone USB\tEmpty 1.1.1.1 \n"));
  SetDns(Overridden());
  MakeCore(bin_ + "/core", "MIRAKON_STANDIN_EXIT=1");
  auto launcher = NewMacLauncher(Options("macos"));
  Command cmd = Core(data_);
  PrepareAs(*launcher, cmd, digest_, kNobody);
  Running run(cmd);
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);

  std::string calls = Calls();
  EXPECT_EQ(CountCalls("networksetup\t-setdnsservers\tWi-Fi\t8.8.8.8\t8.8.4.4"), 1) << calls;
  EXPECT_EQ(CountCalls("networksetup\t-setdnsservers\tThunderbolt Bridge\tEmpty"), 1) << calls;
  EXPECT_EQ(calls.find("/etc/host"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("\t-setdnsservers\tUSB"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("\t-setdnsservers\tCorp VPN"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("\t-setdnsservers\tiPhone USB"), std::string::npos) << calls;
  EXPECT_FALSE(files::Exists(state_ + "/pwned"));
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"});
}

TEST_F(LauncherTest, StaleBackupIsRestoredBeforeNewOne) {
  // A launcher killed while the override was on left its backup behind.
  ASSERT_TRUE(files::MakeDirs(root_, 0700));
  ASSERT_TRUE(files::Write(root_ + "/.dns_backup", "Wi-Fi\t8.8.8.8 \nUSB 10/100/1000 LAN\tEmpty\n"));
  DnsState left = kInitialDns;
  left[kWifi] = "172.19.0.2\n";
  left[kUsb] = "172.19.0.2\n";
  SetDns(left);
  // Its working files, and a link among them whose target must survive.
  const std::string outside = tmp_.Sub("outside");
  ASSERT_TRUE(files::Write(outside, "kept\n", 0644));
  for (const char* name : {".dns_backup.4242.new", ".dns_backup.4242.tmp"}) {
    ASSERT_TRUE(files::Write(root_ + "/" + name, "Wi-Fi\t9.9.9.9 \n"));
  }
  std::filesystem::create_symlink(outside, root_ + "/core.4242.out");

  auto launcher = NewMacLauncher(Options("macos"));
  Command cmd = Core(data_);
  PrepareAs(*launcher, cmd, digest_, kNobody);
  Running run(cmd);
  ASSERT_TRUE(AwaitConnected(run, 2)) << Diagnostics(run);

  EXPECT_EQ(ReadOr(root_ + "/.dns_backup"),
            "Wi-Fi\t8.8.8.8 \nUSB 10/100/1000 LAN\tEmpty\nThunderbolt Bridge\tEmpty\n");
  std::string calls = Calls();
  std::size_t put_back = calls.find("networksetup\t-setdnsservers\tWi-Fi\t8.8.8.8\n");
  std::size_t listed = calls.find("networksetup\t-listnetworkserviceorder\n");
  ASSERT_NE(put_back, std::string::npos) << calls;
  EXPECT_LT(put_back, listed) << calls;

  launcher->StopProcess(run.process());
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  DnsState want = Restored();
  want[kWifi] = "8.8.8.8\n";
  ExpectRestored(data_, want);
  EXPECT_EQ(ReadOr(outside), "kept\n");
}

TEST_F(LauncherTest, CoreIgnoringSigtermIsKilledAndDnsRestored) {
  MakeStubbornCore(bin_ + "/stubborn");
  MakeUserLog(data_, kNobody);
  auto launcher = NewMacLauncher(Options("macos"));
  Command cmd = Core(data_, bin_ + "/stubborn");
  PrepareAs(*launcher, cmd, digest_, kNobody);
  Running run(cmd);
  ASSERT_TRUE(AwaitConnected(run)) << Diagnostics(run);
  EXPECT_EQ(Dns(), Overridden());

  auto asked = std::chrono::steady_clock::now();
  launcher->StopProcess(run.process());
  ASSERT_TRUE(WaitFor([&] { return run.exited(); }, std::chrono::seconds(20))) << Diagnostics(run);
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(took, std::chrono::seconds(5)) << "SIGKILL only after 5 s";
  EXPECT_LT(took, std::chrono::seconds(15));
  ExpectRestored(data_);
  EXPECT_NE(ReadOr(files::Join(data_, "core.log")).find("got TERM, ignoring it"), std::string::npos)
      << Diagnostics(run);
  const std::string pid = ReadOr(state_ + "/utun", "");
  ASSERT_FALSE(pid.empty());
  EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the core still runs";
}

TEST_F(LauncherTest, OverlappingLaunchWaitsForThePreviousCleanUp) {
  // The first core ignores SIGTERM, so its script is still cleaning up when
  // the runner, having given up, starts the next launch.
  MakeStubbornCore(bin_ + "/stubborn");
  MakeUserLog(data_, kNobody);
  auto launcher = NewMacLauncher(Options("macos"));
  Command first = Core(data_, bin_ + "/stubborn");
  PrepareAs(*launcher, first, digest_, kNobody);
  Running run1(first);
  ASSERT_TRUE(AwaitConnected(run1)) << Diagnostics(run1);
  launcher->StopProcess(run1.process());
  ASSERT_TRUE(WaitFor([&] {
    return ReadOr(files::Join(data_, "core.log")).find("got TERM") != std::string::npos;
  })) << Diagnostics(run1);

  Command second = Core(data_);
  PrepareAs(*launcher, second, digest_, kNobody);
  Running run2(second);
  // The second launch connects only after the first restored DNS (its
  // flush is the second), and it saves the system's own values, not the
  // override of the first.
  ASSERT_TRUE(AwaitConnected(run2, 3)) << Diagnostics(run2);
  EXPECT_TRUE(run1.exited()) << Diagnostics(run1);
  EXPECT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);
  EXPECT_EQ(Dns(), Overridden());

  launcher->StopProcess(run2.process());
  ASSERT_TRUE(WaitFor([&] { return run2.exited(); })) << Diagnostics(run2);
  ExpectRestored(data_);
}

TEST_F(LauncherTest, MacAppProcessGoneStopsCoreAndRestores) {
  Running app(MakeCommand("/bin/sleep", {"600"}));
  ASSERT_TRUE(app.ok());
  LauncherOptions o = Options("macos");
  o.app_pid = app.process().pid();
  auto launcher = NewMacLauncher(o);
  MakeUserLog(data_, kNobody);
  Command cmd = Core(data_);
  PrepareAs(*launcher, cmd, digest_, kNobody);

  Running run(cmd);
  ASSERT_TRUE(AwaitConnected(run)) << Diagnostics(run);
  EXPECT_EQ(Dns(), Overridden());

  ASSERT_TRUE(app.process().Signal(SIGKILL));
  ASSERT_TRUE(WaitFor([&] { return app.exited(); }));  // reaped: gone for kill -0
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  ExpectRestored(data_);
  EXPECT_NE(ReadOr(files::Join(data_, "core.log")).find("received SIGTERM"), std::string::npos);
}

TEST_F(LauncherTest, CoreThatExitsAtOnceLeavesDnsAlone) {
  MakeCore(bin_ + "/core", "MIRAKON_STANDIN_EXIT=1");
  MakeUserLog(data_, kNobody);
  auto launcher = NewMacLauncher(Options("macos"));
  Command cmd = Core(data_);
  PrepareAs(*launcher, cmd, digest_, kNobody);
  Running run(cmd);
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);

  EXPECT_EQ(run.exit_text(), "<nil>");
  EXPECT_EQ(Dns(), kInitialDns);
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"});
  EXPECT_EQ(Calls().find("-setdnsservers"), std::string::npos) << Calls();
  EXPECT_NE(ReadOr(files::Join(data_, "core.log")).find("FATAL"), std::string::npos);
  EXPECT_EQ(Refusal(*launcher, run), std::nullopt);
}

TEST_F(LauncherTest, HostileDataFolderNamesStayOneWord) {
  const char* kNames[] = {
      "it's \"quoted\" back\\slash $(touch pwned-a) `touch pwned-b` %2 ${HOME}\nsecond line",
      "'; touch pwned-c; echo '\\",
  };
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    SetDns(kInitialDns);
    std::filesystem::remove(state_ + "/calls");
    const std::string dir = tmp_.Sub(name);
    ASSERT_TRUE(files::MakeDirs(dir, 0755));
    const std::string digest = WriteConfig(dir, kConfig);
    MakeUserLog(dir, kNobody);

    auto launcher = NewMacLauncher(Options("macos"));
    Command cmd = Core(dir);
    PrepareAs(*launcher, cmd, digest, kNobody);
    {
      Running run(cmd);
      ASSERT_TRUE(AwaitConnected(run)) << Diagnostics(run);
      EXPECT_EQ(CoreArgs(), RootCoreArgs());
      EXPECT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);
      launcher->StopProcess(run.process());
      ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
      ExpectRestored(dir);
      EXPECT_NE(ReadOr(files::Join(dir, "core.log")).find("received SIGTERM"), std::string::npos);
    }
    // The fake script runner works in the state folder; nothing the name
    // holds may have run there or anywhere else in the test's folder.
    for (const auto& root : {state_, tmp_.path()}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("pwned")) << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace mirakon::platform::launcher_fixture
