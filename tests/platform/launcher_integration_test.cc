// Runs the launchers for real against fakes that behave like the macOS tools
// (tests/fakes/macos) and pkexec (tests/fakes/linux), with the stand-in core.
// Every process a test starts is in a process group of its own that the test
// kills when it ends, also when it fails.
#include "platform/launcher.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/hex.h"
#include "base/mutex.h"
#include "fakes/temp_dir.h"

extern char** environ;

namespace mirakon::platform {
namespace {

constexpr char kFakesDir[] = MIRAKON_FAKES_DIR;
constexpr char kStandinCore[] = MIRAKON_STANDIN_CORE;

// Polls; these tests wait on real processes and a script that polls once a
// second.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string ReadOr(const std::string& path, const std::string& missing = "<missing>") {
  auto r = files::Read(path);
  return r ? *r : missing;
}

// A started process group: its output is drained on one thread, its end
// awaited on another. The destructor kills the whole group.
class Running {
 public:
  explicit Running(Command cmd) {
    cmd.new_process_group = true;
    auto proc = Process::Start(std::move(cmd));
    if (!proc) {
      ADD_FAILURE() << proc.error().text();
      return;
    }
    proc_ = std::move(*proc);
    reader_ = std::thread([this, out = proc_->TakeOutput()] {
      std::string line;
      while (out->Next(line)) {
        MutexLock lock(mu_);
        lines_.push_back(line);
      }
    });
    waiter_ = std::thread([this] {
      auto st = proc_->Wait();
      MutexLock lock(mu_);
      exit_text_ = st ? st->Text() : st.error().text();
      exited_ = true;
    });
  }

  ~Running() {
    if (!proc_) return;
    (void)proc_->SignalGroup(SIGKILL);
    waiter_.join();
    (void)proc_->SignalGroup(SIGKILL);  // what the leader started may outlive it
    reader_.join();
  }

  bool ok() const { return proc_ != nullptr; }
  Process& process() { return *proc_; }
  bool exited() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return exited_;
  }
  std::string exit_text() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return exit_text_;
  }
  std::string output() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  std::unique_ptr<Process> proc_;
  std::thread reader_;
  std::thread waiter_;
  Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
  std::string exit_text_ GUARDED_BY(mu_);
  bool exited_ GUARDED_BY(mu_) = false;
};

constexpr char kWifi[] = "Wi-Fi";
constexpr char kUsb[] = "USB 10/100/1000 LAN";
constexpr char kBridge[] = "Thunderbolt Bridge";
constexpr char kDisabled[] = "Old Ethernet";
constexpr char kNoDevice[] = "Corp VPN";
constexpr char kNoDevice2[] = "iPhone USB";

// What -listnetworkserviceorder prints: three enabled services with devices,
// a disabled one and two without a device.
constexpr char kServiceOrder[] =
    "An asterisk (*) denotes that a network service is disabled.\n"
    "(1) Wi-Fi\n"
    "(Hardware Port: Wi-Fi, Device: en0)\n"
    "\n"
    "(2) USB 10/100/1000 LAN\n"
    "(Hardware Port: USB 10/100/1000 LAN, Device: en7)\n"
    "\n"
    "(3) Thunderbolt Bridge\n"
    "(Hardware Port: Thunderbolt Bridge, Device: bridge0)\n"
    "\n"
    "(*) Old Ethernet\n"
    "(Hardware Port: Ethernet, Device: en5)\n"
    "\n"
    "(4) Corp VPN\n"
    "(Hardware Port: com.example.vpn, Device: )\n"
    "\n"
    "(5) iPhone USB\n"
    "(Hardware Port: iPhone USB, Device: )\n";

using DnsState = std::map<std::string, std::string>;  // service -> servers, one a line

// Before a connect: two servers, none (the sentence form), only the core's
// address left from an earlier override, and services the launcher skips.
const DnsState kInitialDns = {
    {kWifi, "1.1.1.1\n2606:4700:4700::1111\n"},
    {kUsb, ""},
    {kBridge, "172.19.0.2\n"},
    {kDisabled, "9.9.9.9\n"},
    {kNoDevice, "10.0.0.53\n"},
    {kNoDevice2, ""},
};

DnsState Overridden() {
  DnsState s = kInitialDns;
  for (const char* name : {kWifi, kUsb, kBridge}) s[name] = "172.19.0.2\n";
  return s;
}

DnsState Restored() {
  DnsState s = kInitialDns;
  s[kBridge] = "";  // it held only the core's own address, saved as Empty
  return s;
}

constexpr char kBackup[] =
    "Wi-Fi\t1.1.1.1 2606:4700:4700::1111 \n"
    "USB 10/100/1000 LAN\tEmpty\n"
    "Thunderbolt Bridge\tEmpty\n";

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = tmp_.Sub("state");
    ASSERT_TRUE(files::MakeDirs(state_ + "/dns"));
    ASSERT_TRUE(files::Write(state_ + "/order", kServiceOrder));
    SetDns(kInitialDns);
    data_ = tmp_.Sub("Application Support");
    ASSERT_TRUE(files::MakeDirs(data_));
  }

  void SetDns(const DnsState& s) {
    for (const auto& [name, servers] : s) {
      ASSERT_TRUE(files::Write(state_ + "/dns/" + Hex(name), servers));
    }
  }

  DnsState Dns() {
    DnsState s;
    for (const auto& [name, unused] : kInitialDns) s[name] = ReadOr(state_ + "/dns/" + Hex(name));
    return s;
  }

  // The fake tools' calls, one a line, arguments after TABs.
  std::string Calls() { return ReadOr(state_ + "/calls", ""); }
  int CountCalls(const std::string& line) {
    std::string calls = Calls();
    int n = 0;
    for (std::size_t at = calls.find(line + "\n"); at != std::string::npos;
         at = calls.find(line + "\n", at + 1)) {
      if (at == 0 || calls[at - 1] == '\n') ++n;
    }
    return n;
  }

  LauncherOptions Options(const std::string& fakes_subdir) {
    LauncherOptions o;
    o.is_root = [] { return false; };
    o.search_path = std::string(kFakesDir) + "/" + fakes_subdir;
    return o;
  }

  Command Core(const std::string& data_dir, const std::vector<std::string>& extra_env = {}) {
    Command cmd = MakeCommand(kStandinCore, {"run", "-c", files::Join(data_dir, "config.json"), "-D", data_dir,
                                             "--disable-color"});
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("MIRAKON_FAKE_STATE=" + state_);
    env.push_back("MIRAKON_STANDIN_DIR=" + state_);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    cmd.env = env;
    return cmd;
  }

  // The arguments the stand-in core was started with.
  std::vector<std::string> CoreArgs() {
    std::string raw = ReadOr(state_ + "/args", "");
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nul = raw.find('\0'); nul != std::string::npos; nul = raw.find('\0', start)) {
      out.push_back(raw.substr(start, nul - start));
      start = nul + 1;
    }
    return out;
  }

  // Files the launcher may leave in `dir` besides core.log.
  std::vector<std::string> LauncherFiles(const std::string& dir) {
    std::vector<std::string> found;
    for (const char* name : {".dns_backup", ".dns_backup.new", ".dns_backup.tmp", ".stop"}) {
      if (files::Exists(files::Join(dir, name))) found.push_back(name);
    }
    return found;
  }

  // Waits until the script has pointed the services at the core and flushed
  // the caches (the `flushes`-th flush).
  bool AwaitConnected(Running& run, int flushes = 1) {
    bool ok = WaitFor([&] { return CountCalls("killall\t-HUP\tmDNSResponder") >= flushes || run.exited(); });
    return ok && !run.exited();
  }

  // The script's clean-up after the core ended: DNS back, files gone.
  void ExpectRestored(const std::string& dir, const DnsState& dns = Restored()) {
    EXPECT_EQ(Dns(), dns);
    EXPECT_EQ(LauncherFiles(dir), std::vector<std::string>{});
    EXPECT_FALSE(files::Exists(state_ + "/utun")) << "the core did not take its interface down";
  }

  std::string Diagnostics(Running& run) {
    return "launcher output:\n" + run.output() + "core.log:\n" + ReadOr(files::Join(data_, "core.log")) +
           "calls:\n" + Calls();
  }

  fakes::TempDir tmp_;
  std::string state_;
  std::string data_;
};

TEST_F(LauncherTest, ConnectOverridesDnsAndStopFileRestoresIt) {
  auto launcher = NewMacLauncher(Options("macos"));
  Command cmd = Core(data_);
  const std::vector<std::string> core_args(cmd.args.begin() + 1, cmd.args.end());
  launcher->PrepareCmd(cmd);
  ASSERT_EQ(cmd.path, std::string(kFakesDir) + "/macos/osascript");

  Running run(cmd);
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(AwaitConnected(run)) << Diagnostics(run);

  EXPECT_EQ(Dns(), Overridden());
  EXPECT_EQ(ReadOr(files::Join(data_, ".dns_backup")), kBackup);
  EXPECT_EQ(LauncherFiles(data_), std::vector<std::string>{".dns_backup"});
  EXPECT_EQ(CountCalls("dscacheutil\t-flushcache"), 1);
  EXPECT_EQ(CoreArgs(), core_args);

  auto asked = std::chrono::steady_clock::now();
  launcher->StopProcess(run.process());
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  // One poll of the script plus the core's exit; far below the runner's
  // five seconds before it kills.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4));
  EXPECT_EQ(run.exit_text(), "<nil>");

  ExpectRestored(data_);
  EXPECT_EQ(CountCalls("killall\t-HUP\tmDNSResponder"), 2);
  std::string log = ReadOr(files::Join(data_, "core.log"));
  EXPECT_NE(log.find("received SIGTERM"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN"), std::string::npos) << "standard error goes to the log too\n" << log;
}

TEST_F(LauncherTest, AppProcessGoneStopsCoreAndRestores) {
  Running app(MakeCommand("/bin/sleep", {"600"}));
  ASSERT_TRUE(app.ok());
  LauncherOptions o = Options("macos");
  o.app_pid = app.process().pid();
  auto launcher = NewMacLauncher(o);
  Command cmd = Core(data_);
  launcher->PrepareCmd(cmd);

  Running run(cmd);
  ASSERT_TRUE(AwaitConnected(run)) << Diagnostics(run);
  EXPECT_EQ(Dns(), Overridden());

  ASSERT_TRUE(app.process().Signal(SIGKILL));
  ASSERT_TRUE(WaitFor([&] { return app.exited(); }));  // reaped: gone for kill -0
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  ExpectRestored(data_);
  EXPECT_NE(ReadOr(files::Join(data_, "core.log")).find("received SIGTERM"), std::string::npos);
}

TEST_F(LauncherTest, StaleBackupIsRestoredBeforeNewOne) {
  // A launcher killed while the override was on left its backup behind.
  ASSERT_TRUE(files::Write(files::Join(data_, ".dns_backup"), "Wi-Fi\t8.8.8.8 \nUSB 10/100/1000 LAN\tEmpty\n"));
  DnsState left = kInitialDns;
  left[kWifi] = "172.19.0.2\n";
  left[kUsb] = "172.19.0.2\n";
  SetDns(left);

  auto launcher = NewMacLauncher(Options("macos"));
  Command cmd = Core(data_);
  launcher->PrepareCmd(cmd);
  Running run(cmd);
  ASSERT_TRUE(AwaitConnected(run, 2)) << Diagnostics(run);

  EXPECT_EQ(ReadOr(files::Join(data_, ".dns_backup")),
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
}

TEST_F(LauncherTest, CoreThatExitsAtOnceLeavesDnsAlone) {
  auto launcher = NewMacLauncher(Options("macos"));
  Command cmd = Core(data_, {"MIRAKON_STANDIN_EXIT=1"});
  launcher->PrepareCmd(cmd);
  Running run(cmd);
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);

  EXPECT_EQ(run.exit_text(), "<nil>");
  EXPECT_EQ(Dns(), kInitialDns);
  EXPECT_EQ(LauncherFiles(data_), std::vector<std::string>{});
  EXPECT_EQ(Calls().find("-setdnsservers"), std::string::npos) << Calls();
  EXPECT_NE(ReadOr(files::Join(data_, "core.log")).find("FATAL"), std::string::npos);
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
    ASSERT_TRUE(files::MakeDirs(dir));

    auto launcher = NewMacLauncher(Options("macos"));
    Command cmd = Core(dir);
    const std::vector<std::string> core_args(cmd.args.begin() + 1, cmd.args.end());
    launcher->PrepareCmd(cmd);
    {
      Running run(cmd);
      ASSERT_TRUE(AwaitConnected(run)) << Diagnostics(run);
      EXPECT_EQ(CoreArgs(), core_args);
      EXPECT_EQ(ReadOr(files::Join(dir, ".dns_backup")), kBackup);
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

TEST_F(LauncherTest, AsRootCoreRunsDirectlyAndGetsSigint) {
  bool root = false;
  LauncherOptions o = Options("macos");
  o.is_root = [&root] { return root; };
  auto launcher = NewMacLauncher(o);

  // An earlier launch through the script runner set the stop file's path.
  Command earlier = Core(data_);
  launcher->PrepareCmd(earlier);
  ASSERT_EQ(earlier.args.size(), 3u);

  root = true;
  Command cmd = Core(data_);
  const Command before = cmd;
  launcher->PrepareCmd(cmd);
  EXPECT_EQ(cmd.path, before.path);
  EXPECT_EQ(cmd.args, before.args);
  EXPECT_EQ(cmd.env, before.env);

  Running run(cmd);
  ASSERT_TRUE(WaitFor([&] { return run.output().find("started at utun") != std::string::npos; }))
      << Diagnostics(run);
  launcher->StopProcess(run.process());
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  EXPECT_NE(run.output().find("received SIGINT"), std::string::npos) << run.output();
  EXPECT_EQ(run.exit_text(), "<nil>");
  EXPECT_FALSE(files::Exists(files::Join(data_, ".stop")));
  EXPECT_EQ(Dns(), kInitialDns);
}

TEST_F(LauncherTest, StopProcessWritesStopFileForScriptRunner) {
  auto launcher = NewMacLauncher(Options("macos"));
  Command prepared = Core(data_);
  launcher->PrepareCmd(prepared);

  // Something called osascript that does not read the stop file: the request
  // must be the file, not a signal.
  const std::string bin = tmp_.Sub("bin");
  ASSERT_TRUE(files::MakeDirs(bin));
  std::filesystem::create_symlink("/bin/sleep", bin + "/osascript");
  Running runner(MakeCommand(bin + "/osascript", {"600"}));
  ASSERT_TRUE(runner.ok());

  launcher->StopProcess(runner.process());
  const std::string stop = files::Join(data_, ".stop");
  EXPECT_EQ(ReadOr(stop), "stop\n");
  struct stat st;
  ASSERT_EQ(::stat(stop.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(runner.process().Signal(0)) << "the script runner itself is not signalled";
  EXPECT_FALSE(runner.exited());
}

TEST_F(LauncherTest, LinuxLauncherRunsCoreAndStopsOnStopFile) {
  auto launcher = NewLinuxLauncher(Options("linux"));
  Command cmd = Core(data_);
  const std::vector<std::string> core_args(cmd.args.begin() + 1, cmd.args.end());
  launcher->PrepareCmd(cmd);
  ASSERT_EQ(cmd.path, std::string(kFakesDir) + "/linux/pkexec");

  Running run(cmd);
  ASSERT_TRUE(WaitFor([&] { return files::Exists(state_ + "/utun") || run.exited(); })) << Diagnostics(run);
  ASSERT_FALSE(run.exited()) << Diagnostics(run);
  EXPECT_EQ(CoreArgs(), core_args);

  launcher->StopProcess(run.process());
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  EXPECT_EQ(run.exit_text(), "<nil>");
  EXPECT_EQ(Dns(), kInitialDns) << "the Linux launcher leaves DNS to the core";
  EXPECT_EQ(LauncherFiles(data_), std::vector<std::string>{});
  EXPECT_NE(ReadOr(files::Join(data_, "core.log")).find("received SIGTERM"), std::string::npos);
}

}  // namespace
}  // namespace mirakon::platform
