// DNS under faults, end to end: the app (a process of its own running the
// runner and the macOS launcher on the fake tools), the launcher script and
// the stand-in core are killed with SIGKILL while connected, singly and all
// at once, and the system's DNS settings (the fake networksetup's state)
// must never be left pointing at a core that is gone.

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

extern char** environ;

namespace mirakon::runner {
namespace {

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

const DnsState kUserDns = {
    {kWifi, "1.1.1.1\n2606:4700:4700::1111\n"},
    {kUsb, ""},
    {kDisabled, "9.9.9.9\n"},
};

DnsState Overridden() {
  DnsState s = kUserDns;
  s[kWifi] = "172.19.0.2\n";
  s[kUsb] = "172.19.0.2\n";
  return s;
}

// The user's own servers as the launcher saves them.
constexpr char kBackup[] = "Wi-Fi\t1.1.1.1 2606:4700:4700::1111 \nUSB LAN\tEmpty\n";

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string ReadOr(const std::string& path, const std::string& missing = "<missing>") {
  auto r = files::Read(path);
  return r ? *r : missing;
}

std::vector<std::string> Entries(const std::string& dir) {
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
std::vector<ProcInfo> LiveProcesses() {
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
int LiveInGroup(int group) {
  int n = 0;
  for (const auto& p : LiveProcesses()) n += p.group == group ? 1 : 0;
  return n;
}

// Live stand-in cores that work in `work_dir`.
int LiveCores(const std::string& work_dir) {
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
    server_.SetHandler([](const fakes::RecordedRequest& req) {
      fakes::CollectorReply r;
      r.status = req.target.ends_with("/generate_204") ? 204 : 200;
      return r;
    });
    ASSERT_TRUE(server_.Start());
    // The root side checks that no one but root can change the core
    // program or its folder.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    state_ = tmp_.Sub("state");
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
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("MIRAKON_FAKE_STATE=" + state_);
    cmd.env = std::move(env);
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
  {
    auto app = App();
    ASSERT_TRUE(app->ok());
    ASSERT_TRUE(AwaitLine(*app, "start ok")) << Diagnostics(*app);
    ASSERT_TRUE(AwaitDns(Overridden())) << Diagnostics(*app);
    // App, script runner, script, core and log writer, all at once.
    const int group = app->process().pid();
    ASSERT_TRUE(app->process().SignalGroup(SIGKILL));
    ASSERT_TRUE(WaitFor([&] { return LiveInGroup(group) == 0; })) << Diagnostics(*app);
  }
  // What the machine comes back with: DNS pointed at no one, the backup
  // and the dead launch's lock.
  ASSERT_EQ(Dns(), Overridden());
  ASSERT_EQ(ReadOr(root_ + "/.dns_backup"), kBackup);
  ASSERT_TRUE(files::Exists(root_ + "/lock"));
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
}  // namespace mirakon::runner
