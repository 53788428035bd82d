// Runs the launchers for real against fakes that behave like the macOS tools
// (tests/fakes/macos) and pkexec (tests/fakes/linux), with the stand-in core
// behind a small wrapper that records its environment. Every process a test
// starts is in a process group of its own that the test kills when it ends,
// also when it fails.
//
// The root side is attacked as a program of the user could: links and
// planted files at every name the script used to touch in the user's
// folder, a configuration swapped after the command was prepared, an unsafe
// core program or root folder, a core that ignores SIGTERM, an earlier launch
// still cleaning up.
#include "platform/launcher.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/quote.h"
#include "base/random.h"
#include "base/sha256.h"
#include "fakes/running.h"
#include "fakes/temp_dir.h"

extern char** environ;

namespace mirakon::platform {
namespace {

using fakes::Running;
using fakes::WaitFor;

constexpr char kFakesDir[] = MIRAKON_FAKES_DIR;
constexpr char kStandinCore[] = MIRAKON_STANDIN_CORE;
constexpr char kPrompt[] = "SorellVPN 需要管理员权限来创建虚拟网卡（utun）。";
constexpr int kNobody = 65534;

std::string ReadOr(const std::string& path, const std::string& missing = "<missing>") {
  auto r = files::Read(path);
  return r ? *r : missing;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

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

constexpr char kConfig[] = "{\"log\": {\"level\": \"info\"}}\n";

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user's writer must reach core.log through these folders.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    state_ = tmp_.Sub("state");
    ASSERT_TRUE(files::MakeDirs(state_ + "/dns"));
    ASSERT_TRUE(files::Write(state_ + "/order", kServiceOrder));
    SetDns(kInitialDns);
    data_ = tmp_.Sub("Application Support");
    ASSERT_TRUE(files::MakeDirs(data_, 0755));
    root_ = tmp_.Sub("root");  // the launcher creates it
    bin_ = tmp_.Sub("bin");
    ASSERT_TRUE(files::MakeDirs(bin_, 0755));
    digest_ = WriteConfig(data_, kConfig);
    MakeCore(bin_ + "/core");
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

  static std::string WriteConfig(const std::string& dir, const std::string& text) {
    EXPECT_TRUE(files::Write(files::Join(dir, "config.json"), text));
    return Sha256Hex(text);
  }

  // The stand-in core behind a wrapper: the wrapper records the environment
  // it was started with and tells the stand-in where to keep its records
  // (the launcher gives the core a clean environment).
  void MakeCore(const std::string& path, const std::string& extra_env = "") {
    std::string text = "#!/bin/sh\nenv >" + ShellQuote(state_ + "/core_env") + "\nMIRAKON_STANDIN_DIR=" +
                       ShellQuote(state_) + " " + extra_env + " exec " + ShellQuote(kStandinCore) + " \"$@\"\n";
    ASSERT_TRUE(files::Write(path, text, 0755));
  }

  // A core that logs SIGTERM and goes on running until SIGKILL.
  void MakeStubbornCore(const std::string& path) {
    std::string text = "#!/bin/sh\necho $$ >" + ShellQuote(state_ + "/utun") +
                       "\ntrap 'echo got TERM, ignoring it' TERM\necho stubborn core started\n"
                       "while :; do sleep 1; done\n";
    ASSERT_TRUE(files::Write(path, text, 0755));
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
    o.admin_prompt = kPrompt;
    o.state_dir = root_;
    return o;
  }

  Command Core(const std::string& data_dir, const std::string& core = "") {
    Command cmd = MakeCommand(core.empty() ? bin_ + "/core" : core,
                              {"run", "-c", files::Join(data_dir, "config.json"), "-D", data_dir, "--disable-color"});
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("MIRAKON_FAKE_STATE=" + state_);
    env.push_back("MIRAKON_CALLER_ONLY=1");
    cmd.env = env;
    return cmd;
  }

  // PrepareCmd as the app would run it under the user id `uid`: the script
  // then starts the core's log writer with that id. (The test stays root in
  // effect, so it can still clean up.)
  void PrepareAs(Launcher& launcher, Command& cmd, const std::string& digest, int uid) {
    ASSERT_EQ(::setresuid(uid, 0, 0), 0);
    Status st = launcher.PrepareCmd(cmd, digest);
    ASSERT_EQ(::setresuid(0, 0, 0), 0);
    ASSERT_TRUE(st) << st.error().text();
  }

  // What the runner does before a start: an empty core.log of the user's.
  void MakeUserLog(const std::string& dir, int uid) {
    const std::string log = files::Join(dir, "core.log");
    ASSERT_TRUE(files::Write(log, ""));
    ASSERT_EQ(::chown(log.c_str(), uid, uid), 0);
  }

  std::vector<std::string> RootCoreArgs() {
    return {"run", "-c", root_ + "/config.json", "-D", root_ + "/core", "--disable-color"};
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

  // Entries of a folder, sorted.
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Waits until the script has pointed the services at the core and flushed
  // the caches (the `flushes`-th flush).
  bool AwaitConnected(Running& run, int flushes = 1) {
    bool ok = WaitFor([&] { return CountCalls("killall\t-HUP\tmDNSResponder") >= flushes || run.exited(); });
    return ok && !run.exited();
  }

  // The script's clean-up after the core ended: DNS back, the root folder
  // holds only the core's working folder, the user's folder nothing of the
  // launcher's. A stop file the app wrote stays as it was (root writes
  // nothing there; the next PrepareCmd removes it).
  void ExpectRestored(const std::string& data_dir, const DnsState& dns = Restored()) {
    EXPECT_EQ(Dns(), dns);
    EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"});
    for (const char* name : {".dns_backup", ".dns_backup.new", ".dns_backup.tmp"}) {
      EXPECT_FALSE(files::Exists(files::Join(data_dir, name))) << name;
    }
    const std::string stop = files::Join(data_dir, ".stop");
    if (files::Exists(stop)) {
      EXPECT_EQ(ReadOr(stop), "stop\n");
    }
  }

  std::string Diagnostics(Running& run) {
    return "launcher output:\n" + run.output() + "core.log:\n" + ReadOr(files::Join(data_, "core.log")) +
           "calls:\n" + Calls();
  }

  // The refusal the launcher finds in the runner's output, if any.
  std::optional<std::string> Refusal(Launcher& launcher, Running& run) {
    for (const std::string& line : run.lines()) {
      if (auto reason = launcher.RefusalReason(line)) return reason;
    }
    return std::nullopt;
  }

  fakes::TempDir tmp_;
  std::string state_;
  std::string data_;
  std::string root_;
  std::string bin_;
  std::string digest_;
};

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
}

TEST_F(LauncherTest, SwappedOrLinkedConfigurationIsRefused) {
  struct Case {
    const char* name;
    const char* fakes;
    bool link;  // config.json becomes a link to a file with the right bytes
    const char* reason;
  };
  const Case kCases[] = {
      {"macOS, swapped", "macos", false, "the configuration changed after it was written"},
      {"Linux, swapped", "linux", false, "the configuration changed after it was written"},
      {"Linux, linked", "linux", true, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(state_ + "/calls");
    std::filesystem::remove(state_ + "/args");
    digest_ = WriteConfig(data_, kConfig);
    auto launcher = std::string(c.fakes) == "macos" ? NewMacLauncher(Options(c.fakes)) : NewLinuxLauncher(Options(c.fakes));
    Command cmd = Core(data_);
    PrepareAs(*launcher, cmd, digest_, kNobody);
    // After the command was prepared (the password dialog is up), another
    // program rewrites the configuration.
    const std::string config = files::Join(data_, "config.json");
    if (c.link) {
      ASSERT_TRUE(files::Write(tmp_.Sub("elsewhere.json"), kConfig));
      ASSERT_EQ(::unlink(config.c_str()), 0);
      std::filesystem::create_symlink(tmp_.Sub("elsewhere.json"), config);
    } else {
      ASSERT_TRUE(files::Write(config, "{\"log\": {\"output\": \"/etc/passwd\"}}\n"));
    }
    Running run(cmd);
    ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
    std::string want = c.reason ? c.reason : "cannot read the configuration " + config;
    EXPECT_EQ(Refusal(*launcher, run), want) << run.output();
    EXPECT_EQ(run.exit_text(), std::string(c.fakes) == "macos" ? "exit status 1" : "exit status 78");
    EXPECT_FALSE(files::Exists(state_ + "/args")) << "the core ran";
    EXPECT_EQ(Calls().find("networksetup"), std::string::npos) << "refused before touching DNS\n" << Calls();
    EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"});
    EXPECT_EQ(Dns(), kInitialDns);
  }
}

TEST_F(LauncherTest, UnsafeCoreOrRootFolderIsRefused) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string core;
    std::string reason;
  };
  const std::string open_dir = tmp_.Sub("open");
  const std::string elsewhere = tmp_.Sub("real-root");
  const Case kCases[] = {
      {"core in a folder others can write",
       [&] {
         ASSERT_TRUE(files::MakeDirs(open_dir));
         ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
         MakeCore(open_dir + "/core");
       },
       open_dir + "/core", "the core program or its folder is writable by others: " + open_dir + "/core"},
      {"core writable by its group",
       [&] {
         MakeCore(bin_ + "/group-core");
         ASSERT_EQ(::chmod((bin_ + "/group-core").c_str(), 0775), 0);
       },
       bin_ + "/group-core", "the core program or its folder is writable by others: " + bin_ + "/group-core"},
      {"core is a link", [&] { std::filesystem::create_symlink(bin_ + "/core", bin_ + "/link-core"); },
       bin_ + "/link-core", "the core program is not a regular file: " + bin_ + "/link-core"},
      {"core path relative", [] {}, "core", "the core program's path is not absolute: core"},
      {"root folder open to others",
       [&] {
         ASSERT_TRUE(files::MakeDirs(root_));
         ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
       },
       "", "unsafe root folder " + root_},
      {"root folder of another owner",
       [&] {
         ASSERT_TRUE(files::MakeDirs(root_));
         ASSERT_EQ(::chown(root_.c_str(), kNobody, kNobody), 0);
       },
       "", "unsafe root folder " + root_},
      {"root folder reached through a link",
       [&] {
         ASSERT_TRUE(files::MakeDirs(elsewhere));
         std::filesystem::create_symlink(elsewhere, root_);
       },
       "", "unsafe root folder " + root_},
      {"root folder is a file", [&] { ASSERT_TRUE(files::Write(root_, "")); }, "", "unsafe root folder " + root_},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    std::filesystem::remove(state_ + "/args");
    c.setup();
    auto launcher = NewLinuxLauncher(Options("linux"));
    Command cmd = Core(data_, c.core);
    PrepareAs(*launcher, cmd, digest_, kNobody);
    Running run(cmd);
    ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
    EXPECT_EQ(Refusal(*launcher, run), c.reason) << run.output();
    EXPECT_EQ(run.exit_text(), "exit status 78");
    EXPECT_FALSE(files::Exists(state_ + "/args")) << "the core ran";
    EXPECT_FALSE(files::Exists(elsewhere + "/lock"));
    EXPECT_FALSE(files::Exists(elsewhere + "/core"));
  }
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

TEST_F(LauncherTest, LockOfAnEarlierLaunch) {
  // A live launcher script holds the lock past the wait: refused. A lock
  // whose owner is gone, is no launcher (a reused id after a reboot) or
  // never wrote its id is stale and taken over.
  Running live(MakeCommand("/bin/sh", {"-c", "sleep 600", "mirakon-launcher"}));
  Running other(MakeCommand("/bin/sleep", {"600"}));
  int gone = 0;
  {
    Running dead(MakeCommand("/bin/true"));
    gone = dead.process().pid();
    ASSERT_TRUE(WaitFor([&] { return dead.exited(); }));
  }
  struct Case {
    const char* name;
    std::optional<std::string> pid;  // nullopt: no pid file
    bool refused;
  };
  const Case kCases[] = {
      {"live launcher", std::to_string(live.process().pid()), true},
      {"owner gone", std::to_string(gone), false},
      {"owner is no launcher", std::to_string(other.process().pid()), false},
      {"no owner written", std::nullopt, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    std::filesystem::remove(state_ + "/args");
    ASSERT_TRUE(files::MakeDirs(root_ + "/lock"));
    if (c.pid) {
      ASSERT_TRUE(files::Write(root_ + "/lock/pid", *c.pid + "\n"));
    }
    auto launcher = NewLinuxLauncher(Options("linux"));
    Command cmd = Core(data_);
    PrepareAs(*launcher, cmd, digest_, kNobody);
    auto started = std::chrono::steady_clock::now();
    Running run(cmd);
    if (c.refused) {
      ASSERT_TRUE(WaitFor([&] { return run.exited(); }, std::chrono::seconds(20))) << Diagnostics(run);
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
      EXPECT_EQ(Refusal(*launcher, run), "an earlier launch is still running");
      EXPECT_FALSE(files::Exists(state_ + "/args"));
      EXPECT_EQ(ReadOr(root_ + "/lock/pid"), *c.pid + "\n") << "the other launch's lock stays";
    } else {
      ASSERT_TRUE(WaitFor([&] { return files::Exists(state_ + "/utun") || run.exited(); })) << Diagnostics(run);
      ASSERT_FALSE(run.exited()) << Diagnostics(run);
      launcher->StopProcess(run.process());
      ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
      EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"});
    }
  }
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

TEST_F(LauncherTest, AsRootCoreRunsDirectlyAndGetsSigint) {
  bool root = false;
  LauncherOptions o = Options("macos");
  o.is_root = [&root] { return root; };
  auto launcher = NewMacLauncher(o);

  // An earlier launch through the script runner set the stop file's path.
  Command earlier = Core(data_);
  ASSERT_TRUE(launcher->PrepareCmd(earlier, digest_));
  ASSERT_EQ(earlier.args.size(), 3u);

  root = true;
  EXPECT_EQ(launcher->PrivilegedWorkDir(), std::nullopt);
  Command cmd = Core(data_);
  const Command before = cmd;
  ASSERT_TRUE(launcher->PrepareCmd(cmd, digest_));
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
  ASSERT_TRUE(launcher->PrepareCmd(prepared, digest_));

  // Something called osascript that does not read the stop file: the request
  // must be the file, not a signal.
  const std::string bin = tmp_.Sub("runner-bin");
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
}  // namespace mirakon::platform
