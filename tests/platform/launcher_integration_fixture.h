// Thread safety: one test thread; the fixture's processes are owned by it.
//
// The fixture the launcher's integration tests share: fakes that behave like
// the macOS tools (tests/fakes/macos) and pkexec (tests/fakes/linux), the
// stand-in core behind a small wrapper that records its environment, a user
// folder, and the root-owned folder the launcher creates. Every process a
// test starts is in a process group of its own that the test kills when it
// ends, also when it fails.
#pragma once

#include "platform/launcher.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/quote.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "fakes/running.h"
#include "fakes/temp_dir.h"

extern char** environ;

namespace mirakon::platform::launcher_fixture {

using fakes::Running;
using fakes::WaitFor;

constexpr char kFakesDir[] = MIRAKON_FAKES_DIR;
constexpr char kStandinCore[] = MIRAKON_STANDIN_CORE;
constexpr char kPrompt[] = "SorellVPN 需要管理员权限来创建虚拟网卡（utun）。";
constexpr int kNobody = 65534;

inline std::string ReadOr(const std::string& path, const std::string& missing = "<missing>") {
  auto r = files::Read(path);
  return r ? *r : missing;
}

inline bool IsLink(const std::string& path) {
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

inline DnsState Overridden() {
  DnsState s = kInitialDns;
  for (const char* name : {kWifi, kUsb, kBridge}) s[name] = "172.19.0.2\n";
  return s;
}

inline DnsState Restored() {
  DnsState s = kInitialDns;
  s[kBridge] = "";  // it held only the core's own address, saved as Empty
  return s;
}

constexpr char kBackup[] =
    "Wi-Fi\t1.1.1.1 2606:4700:4700::1111 \n"
    "USB 10/100/1000 LAN\tEmpty\n"
    "Thunderbolt Bridge\tEmpty\n";

// The stand-in core opens its pretend interface for a tun inbound, as the
// real one does.
constexpr char kConfig[] =
    "{\"log\": {\"level\": \"info\"}, \"inbounds\": [{\"type\": \"tun\", \"tag\": \"tun-in\"}]}\n";

// Launches made outside PrepareCmd (a network repair) inherit this
// process's environment: the fakes find their state through it. Removed
// again, so later tests of the binary see only the values they pass.
class FakeStateInEnvironment {
 public:
  explicit FakeStateInEnvironment(const std::string& state) { ::setenv("MIRAKON_FAKE_STATE", state.c_str(), 1); }
  ~FakeStateInEnvironment() { ::unsetenv("MIRAKON_FAKE_STATE"); }
  FakeStateInEnvironment(const FakeStateInEnvironment&) = delete;
  FakeStateInEnvironment& operator=(const FakeStateInEnvironment&) = delete;
};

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
    o.linux_helper = "";  // the script text, whatever this machine has installed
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

  // A launch that got as far as pointing DNS at the core, then lost its
  // script runner, script and core at once, as on a power loss: DNS stays
  // overridden and the backup stays in the root folder.
  void LeaveKilledLaunch() {
    auto launcher = NewMacLauncher(Options("macos"));
    MakeUserLog(data_, kNobody);
    Command cmd = Core(data_);
    PrepareAs(*launcher, cmd, digest_, kNobody);
    Running run(cmd);
    ASSERT_TRUE(AwaitConnected(run)) << Diagnostics(run);
    ASSERT_TRUE(run.process().SignalGroup(SIGKILL));
    ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
    ASSERT_EQ(Dns(), Overridden());
    ASSERT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);
    const std::string core_pid = ReadOr(state_ + "/utun", "");
    ASSERT_FALSE(core_pid.empty());
    ASSERT_TRUE(WaitFor([&] { return ::kill(std::stoi(core_pid), 0) != 0; })) << "the core outlived its group";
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

}  // namespace mirakon::platform::launcher_fixture
