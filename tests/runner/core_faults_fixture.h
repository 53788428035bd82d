// Thread safety: one test thread; the fixture's processes are owned by it.
//
// The fixture of the DNS-under-faults tests: the fake macOS tools with a
// user's DNS settings, loopback check endpoints, the stand-in core behind a
// wrapper, and the stand-in app (the runner and the macOS launcher in a
// process of its own) started in a process group that the test kills when
// it ends, also when it fails.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/quote.h"
#include "fakes/collector_server.h"
#include "fakes/running.h"
#include "fakes/temp_dir.h"
#include "platform/process.h"

namespace mirakon::runner::faults_fixture {

using fakes::Running;
using fakes::WaitFor;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr char kLink[] =
    "vless://0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41@h.example:443?security=reality&sni=www.apple.com"
    "&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA&sid=ab12";

constexpr char kWifi[] = "Wi-Fi";
constexpr char kUsb[] = "USB LAN";
constexpr char kDisabled[] = "Old Ethernet";

// Two enabled services with devices and a disabled one the launcher leaves
// alone.
constexpr char kServiceOrder[] =
    "An asterisk (*) denotes that a network service is disabled.\n"
    "(1) Wi-Fi\n"
    "(Hardware Port: Wi-Fi, Device: en0)\n"
    "\n"
    "(2) USB LAN\n"
    "(Hardware Port: USB LAN, Device: en7)\n"
    "\n"
    "(*) Old Ethernet\n"
    "(Hardware Port: Ethernet, Device: en5)\n";

using DnsState = std::map<std::string, std::string>;  // service -> servers, one a line

inline const DnsState kUserDns = {
    {kWifi, "1.1.1.1\n2606:4700:4700::1111\n"},
    {kUsb, ""},
    {kDisabled, "9.9.9.9\n"},
};

inline DnsState Overridden() {
  DnsState s = kUserDns;
  s[kWifi] = "172.19.0.2\n";
  s[kUsb] = "172.19.0.2\n";
  return s;
}

// The user's own servers as the launcher saves them.
constexpr char kBackup[] = "Wi-Fi\t1.1.1.1 2606:4700:4700::1111 \nUSB LAN\tEmpty\n";

inline std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string ReadOr(const std::string& path, const std::string& missing = "<missing>") {
  auto r = files::Read(path);
  return r ? *r : missing;
}

inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A process as /proc shows it.
struct ProcInfo {
  int pid = 0;
  int group = 0;
  char state = '?';
  std::string cmdline;  // arguments, each followed by NUL
};

// Every process that has not ended (zombies left out: an orphan whose new
// parent has not reaped it yet has ended all the same).
inline std::vector<ProcInfo> LiveProcesses() {
  std::vector<ProcInfo> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and the reads: it is not
    // counted then.
    auto stat = files::Read(e.path().string() + "/stat");
    auto cmdline = files::Read(e.path().string() + "/cmdline");
    if (!stat || !cmdline) continue;
    // "pid (comm) S ppid pgrp ...": comm may hold spaces and parentheses.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) continue;
    ProcInfo p;
    p.pid = std::stoi(name);
    p.state = (*stat)[close + 2];
    int ppid = 0;
    if (std::sscanf(stat->c_str() + close + 3, "%d %d", &ppid, &p.group) != 2) continue;
    p.cmdline = *cmdline;
    if (p.state != 'Z' && p.state != 'X') out.push_back(std::move(p));
  }
  return out;
}

// Live processes of the group `group`: the app and all it started.
inline int LiveInGroup(int group) {
  int n = 0;
  for (const auto& p : LiveProcesses()) n += p.group == group ? 1 : 0;
  return n;
}

// Live stand-in cores that work in `work_dir`.
inline int LiveCores(const std::string& work_dir) {
  int n = 0;
  for (const auto& p : LiveProcesses()) {
    if (p.cmdline.find("mirakon-standin-core") != std::string::npos &&
        p.cmdline.find(work_dir + '\0') != std::string::npos) {
      ++n;
    }
  }
  return n;
}

class CoreFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = tmp_.Sub("state");
    // The fake tools find their state through the environment, also for
    // what this process starts itself; set while no thread of the test
    // runs.
    ASSERT_EQ(::setenv("MIRAKON_FAKE_STATE", state_.c_str(), 1), 0);
    server_.SetHandler([](const fakes::RecordedRequest& req) {
      fakes::CollectorReply r;
      r.status = req.target.ends_with("/generate_204") ? 204 : 200;
      return r;
    });
    ASSERT_TRUE(server_.Start());
    // The root side checks that no one but root can change the core
    // program or its folder.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    ASSERT_TRUE(files::MakeDirs(state_ + "/dns"));
    ASSERT_TRUE(files::Write(state_ + "/order", kServiceOrder));
    SetDns(kUserDns);
    data_ = tmp_.Sub("data");
    ASSERT_TRUE(files::MakeDirs(data_, 0755));
    root_ = tmp_.Sub("root");  // the launcher creates it
    core_ = tmp_.Sub("core");
    // The stand-in core, recording its pid and pretend interface where the
    // fake ifconfig looks; once `core-exits` exists, every new core exits at
    // once, like one that cannot come up again after its crash.
    const std::string script = "#!/bin/sh\n[ -e " + ShellQuote(state_ + "/core-exits") +
                               " ] && export MIRAKON_STANDIN_EXIT=3\nMIRAKON_STANDIN_DIR=" + ShellQuote(state_) +
                               " exec " + ShellQuote(MIRAKON_STANDIN_CORE) + " \"$@\"\n";
    ASSERT_TRUE(files::Write(core_, script, 0755));
  }

  void SetDns(const DnsState& s) {
    for (const auto& [name, servers] : s) ASSERT_TRUE(files::Write(state_ + "/dns/" + Hex(name), servers));
  }

  DnsState Dns() {
    DnsState s;
    for (const auto& [name, unused] : kUserDns) s[name] = ReadOr(state_ + "/dns/" + Hex(name));
    return s;
  }

  bool AwaitDns(const DnsState& want, milliseconds limit = seconds(20)) {
    return WaitFor([&] { return Dns() == want; }, limit);
  }

  // A new app process, connecting at once; its group holds all it starts.
  std::unique_ptr<Running> App() {
    platform::Command cmd =
        platform::MakeCommand(MIRAKON_STANDIN_APP, {"--data", data_, "--install", tmp_.Sub("install"), "--core",
                                                    core_, "--root", root_, "--tools", MIRAKON_FAKES_DIR "/macos",
                                                    "--checks", server_.Url(""), "--profile", kLink});
    return std::make_unique<Running>(std::move(cmd));
  }

  // How many of the app's output lines so far are `line`.
  static int Count(Running& app, const std::string& line) {
    auto lines = app.lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  static bool AwaitLine(Running& app, const std::string& line, int count = 1, milliseconds limit = seconds(30)) {
    return WaitFor([&] { return Count(app, line) >= count || app.exited(); }, limit) && Count(app, line) >= count;
  }

  // The app's state lines after the `skip` first ones.
  static std::vector<std::string> StatesAfter(Running& app, std::size_t skip) {
    std::vector<std::string> out;
    for (const auto& l : app.lines()) {
      if (l.starts_with("state ")) out.push_back(l);
    }
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(skip, out.size())));
    return out;
  }

  // The stand-in core's pid, as it recorded it at its start.
  int CorePid() {
    const std::string text = ReadOr(state_ + "/pid", "");
    return text.empty() ? 0 : std::stoi(text);
  }

  std::string Calls() { return ReadOr(state_ + "/calls", ""); }

  int CountCalls(const std::string& line) {
    const std::string calls = Calls();
    int n = 0;
    for (std::size_t at = calls.find(line + "\n"); at != std::string::npos; at = calls.find(line + "\n", at + 1)) {
      if (at == 0 || calls[at - 1] == '\n') ++n;
    }
    return n;
  }

  std::string Diagnostics(Running& app) {
    return "app output:\n" + app.output() + "core.log:\n" + ReadOr(files::Join(data_, "core.log")) + "calls:\n" +
           Calls();
  }

  // Connects an app, then kills it, its script runner, the script, the core
  // and the log writer all at once, as a power loss does. Returns with DNS
  // pointed at the dead core, and the backup and the lock left behind.
  void PowerOffWhileConnected() {
    auto app = App();
    ASSERT_TRUE(app->ok());
    ASSERT_TRUE(AwaitLine(*app, "start ok")) << Diagnostics(*app);
    ASSERT_TRUE(AwaitDns(Overridden())) << Diagnostics(*app);
    const int group = app->process().pid();
    ASSERT_TRUE(app->process().SignalGroup(SIGKILL));
    ASSERT_TRUE(WaitFor([&] { return LiveInGroup(group) == 0; })) << Diagnostics(*app);
    ASSERT_EQ(Dns(), Overridden());
    ASSERT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);
    ASSERT_TRUE(files::Exists(root_ + "/lock"));
  }

  // After the launcher's own clean-up: DNS as the user had it, nothing of
  // any launch left in the root-owned folder but the core's working folder.
  void ExpectCleanedUp() {
    EXPECT_EQ(Dns(), kUserDns);
    EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"});
    EXPECT_EQ(LiveCores(root_ + "/core"), 0);
  }

  fakes::TempDir tmp_;
  fakes::CollectorServer server_;
  std::string state_;
  std::string data_;
  std::string root_;
  std::string core_;
};

}  // namespace mirakon::runner::faults_fixture
