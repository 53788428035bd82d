// Wake and network change end to end, as root: a network namespace of the
// test's own whose default route the test takes away and gives back, a
// private bus in the system bus's place with a stand-in logind announcing
// sleep and resume, the real Linux watcher, the wake check and a runner
// driving the stand-in core against check endpoints on loopback.

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/wake_check.h"
#include "base/files.h"
#include "base/mutex.h"
#include "fakes/collector_server.h"
#include "fakes/recording_report_sink.h"
#include "fakes/running.h"
#include "fakes/temp_dir.h"
#include "platform/network_events_linux.h"
#include "runner/runner.h"

namespace mirakon::app {
namespace {

using runner::State;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr const char* kLink =
    "vless://0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41@h.example:443?security=reality&sni=www.apple.com"
    "&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA&sid=ab12";
constexpr const char* kIface = "mkwake0";

double Seconds(steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs a shell command line in this process's network namespace.
bool Sh(const std::string& line) { return std::system(line.c_str()) == 0; }

// Waits (bounded) until `ready` holds.
template <class F>
bool Eventually(F ready, seconds limit = seconds(20)) {
  const auto deadline = steady_clock::now() + limit;
  while (!ready()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

bool HasLine(fakes::Running& r, const std::string& line) {
  for (const auto& l : r.lines()) {
    if (l == line) return true;
  }
  return false;
}

// Every state change with the time it was seen.
class StateLog {
 public:
  struct Entry {
    State state;
    std::string text;
    steady_clock::time_point at;
  };
  void Add(State s, const std::string& text) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    seen_.push_back({s, text, steady_clock::now()});
  }
  std::vector<Entry> Since(steady_clock::time_point t) const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    std::vector<Entry> out;
    for (const auto& e : seen_) {
      if (e.at >= t) out.push_back(e);
    }
    return out;
  }
  // The first entry at or after `t` with `text`.
  std::optional<Entry> First(const std::string& text, steady_clock::time_point t) const {
    for (const auto& e : Since(t)) {
      if (e.text == text) return e;
    }
    return std::nullopt;
  }

 private:
  mutable Mutex mu_;
  std::vector<Entry> seen_ GUARDED_BY(mu_);
};

// The pids of the live stand-in cores started for `data_dir`.
std::vector<int> CorePids(const std::string& data_dir) {
  std::vector<int> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // A process may end between the listing and the read: not counted.
    auto cmdline = files::Read(std::string("/proc/") + e->d_name + "/cmdline");
    if (!cmdline) continue;
    if (cmdline->find("mirakon-standin-core") != std::string::npos &&
        cmdline->find(data_dir + '\0') != std::string::npos) {
      pids.push_back(std::atoi(e->d_name));
    }
  }
  ::closedir(proc);
  return pids;
}

class WakeIntegrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread exists: every thread and child made later lives in
    // the namespace too.
    if (::geteuid() != 0) {
      skip_ = "needs root for a network namespace";
      return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
      skip_ = "no network namespace here";
      return;
    }
    const std::string iface = kIface;
    const bool up = Sh("ip link set lo up") &&
                    // A dummy interface where the kernel has them, else one end of a
                    // pair: either carries a default route of the test's own.
                    (Sh("ip link add " + iface + " type dummy 2>/dev/null") ||
                     (Sh("ip link add " + iface + " type veth peer name " + iface + "p") &&
                      Sh("ip link set " + iface + "p up"))) &&
                    Sh("ip link set " + iface + " up") &&
                    Sh("ip addr add 10.213.0.2/24 dev " + iface);
    if (!up) skip_ = "cannot set up the namespace's interfaces";
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(AddDefaultRoute());

    // The private bus in the system bus's place, and logind on it.
    const std::string socket = tmp_.Sub("bus");
    const std::string config = tmp_.Sub("bus.conf");
    ASSERT_TRUE(files::Write(config, R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)"));
    bus_ = std::make_unique<fakes::Running>(platform::MakeCommand(
        "/usr/bin/dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address"}));
    ASSERT_TRUE(bus_->ok());
    ASSERT_TRUE(Eventually([&] { return files::Exists(socket); })) << bus_->output();
    const std::string address = "unix:path=" + socket;
    ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1), 0);
    logind_ = std::make_unique<fakes::Running>(platform::MakeCommand(
        "/usr/bin/python3", {MIRAKON_FAKES_DIR "/standin_logind.py", address}));
    ASSERT_TRUE(logind_->ok());
    ASSERT_TRUE(Eventually([&] { return HasLine(*logind_, "ready"); })) << logind_->output();

    // The check endpoints.
    server_.SetHandler([](const fakes::RecordedRequest& req) {
      fakes::CollectorReply r;
      r.status = req.target.ends_with("/generate_204") ? 204 : 200;
      return r;
    });
    ASSERT_TRUE(server_.Start());

    data_ = tmp_.Sub("data");
    ASSERT_TRUE(files::MakeDirs(data_));
    const std::string core = tmp_.Sub("core");
    ASSERT_TRUE(files::Write(core, "#!/bin/sh\nexec '" MIRAKON_STANDIN_CORE "' \"$@\"\n", 0755));
    runner::Runner::Options o;
    o.install_dir = tmp_.Sub("install");
    o.data_dir = data_;
    o.platform = "linux";
    o.core_bin = core;
    o.reporter = sink_;
    o.probe_urls = runner::ProbeUrls{.core = server_.Url("/generate_204"),
                                     .foreign = server_.Url("/generate_204"),
                                     .cn_portal = server_.Url("/"),
                                     .cn_check = server_.Url("/generate_204")};
    o.check_timeout = milliseconds(2000);
    runner_ = std::make_unique<runner::Runner>(std::move(o));
    runner_->SetOnState([this](State s, const std::string& t) { states_.Add(s, t); });
    ASSERT_TRUE(runner_->ImportProfile(kLink));
    Status started = runner_->Start();
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_EQ(runner_->State(), State::kConnected);

    // The shell's side, wired as the menu-bar app wires it.
    events_ = std::make_unique<platform::LinuxNetworkEvents>(
        platform::LinuxNetworkEvents::Options{.log = [this](const std::string& line) {
          MutexLock lock(log_mu_);
          log_.push_back(line);
        }});
    wake_ = std::make_unique<WakeCheck>(WakeCheckOptions{
        .clock = &RealClock(),
        .state = [this] { return runner_->State(); },
        .has_default_route = [this] { return events_->HasDefaultRoute(); },
        .check = [this] { return runner_->CheckNow(); },
        .reconnect =
            [this] {
              runner_->Stop();
              (void)runner_->Start();
            },
    });
    wake_->Start();
    events_->Start([this](platform::NetworkEvent e) { wake_->OnEvent(e); });
    ASSERT_TRUE(events_->WaitReadyForTesting(seconds(10)));
    MutexLock lock(log_mu_);
    ASSERT_TRUE(log_.empty()) << log_.front();  // both sources opened
  }

  void TearDown() override {
    // In the app's order: the watcher, the wake check, then the core.
    if (events_) events_->Stop();
    if (wake_) wake_->Close();
    runner_.reset();
    wake_.reset();
    events_.reset();
    logind_.reset();
    bus_.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (skip_.empty()) {
      (void)Sh("ip route del default 2>/dev/null");
      EXPECT_TRUE(CorePids(data_).empty());
    }
  }

  static bool AddDefaultRoute() {
    return Sh(std::string("ip route replace default via 10.213.0.1 dev ") + kIface);
  }
  static bool DelDefaultRoute() { return Sh("ip route del default"); }

  // Has the stand-in logind announce a sleep (true) or a resume (false),
  // and waits until the signal has left.
  void Announce(bool going_to_sleep) {
    const std::string sent = going_to_sleep ? "sent true" : "sent false";
    ASSERT_TRUE(logind_->process().Signal(going_to_sleep ? SIGUSR1 : SIGUSR2));
    ASSERT_TRUE(Eventually([&] { return HasLine(*logind_, sent); })) << logind_->output();
  }

  int Count(const std::string& text, steady_clock::time_point since) const {
    int n = 0;
    for (const auto& e : states_.Since(since)) n += e.text == text ? 1 : 0;
    return n;
  }

  static inline std::string skip_;
  fakes::TempDir tmp_;
  std::string data_;
  std::unique_ptr<fakes::Running> bus_;
  std::unique_ptr<fakes::Running> logind_;
  fakes::CollectorServer server_;
  std::shared_ptr<fakes::RecordingReportSink> sink_ =
      std::make_shared<fakes::RecordingReportSink>();
  StateLog states_;
  std::unique_ptr<runner::Runner> runner_;
  std::unique_ptr<platform::LinuxNetworkEvents> events_;
  std::unique_ptr<WakeCheck> wake_;
  Mutex log_mu_;
  std::vector<std::string> log_ GUARDED_BY(log_mu_);
};

TEST_F(WakeIntegrationTest, AWakeOnAWorkingNetworkChecksOnceAndKeepsTheCore) {
  const std::vector<int> before = CorePids(data_);
  ASSERT_EQ(before.size(), 1u);
  Announce(true);
  ASSERT_TRUE(DelDefaultRoute());
  const auto woke = steady_clock::now();
  Announce(false);
  ASSERT_TRUE(AddDefaultRoute());
  const auto settled = steady_clock::now() + kNetworkSettle;

  // The check's result, applied as any check: "connected" once more.
  ASSERT_TRUE(Eventually([&] { return states_.First("connected", woke).has_value(); }));
  const auto check = *states_.First("connected", woke);
  EXPECT_LE(Seconds(check.at - settled), 3.0);
  EXPECT_GE(Seconds(check.at - woke), 1.9);  // not before the network settled
  // Nothing more: no restart, the same core, no report.
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(Count("starting", woke), 0);
  EXPECT_EQ(Count("connected", woke), 1);
  EXPECT_EQ(CorePids(data_), before);
  EXPECT_TRUE(sink_->Reports().empty());
}

TEST_F(WakeIntegrationTest, ACoreThatStoppedForwardingDuringTheSleepIsRestartedOnce) {
  const std::vector<int> before = CorePids(data_);
  ASSERT_EQ(before.size(), 1u);
  Announce(true);
  // During the sleep: the core stops forwarding, the network goes away.
  ASSERT_EQ(::kill(before[0], SIGUSR1), 0);
  ASSERT_TRUE(DelDefaultRoute());
  const auto woke = steady_clock::now();
  Announce(false);
  std::this_thread::sleep_for(milliseconds(300));  // the link takes a moment
  ASSERT_TRUE(AddDefaultRoute());
  const auto route_back = steady_clock::now();

  ASSERT_TRUE(
      Eventually([&] { return states_.First("connected", woke).has_value(); }, seconds(40)));
  const auto connected = *states_.First("connected", woke);
  const auto failed = states_.First("连不上 VPN 服务器", woke);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->state, State::kDegraded);
  EXPECT_GE(Seconds(failed->at - route_back), 1.9);
  EXPECT_LE(Seconds(failed->at - (route_back + kNetworkSettle)), 3.0);

  // One restart as a reconnect makes it: stop, start, check, connected.
  std::vector<std::string> texts;
  for (const auto& e : states_.Since(failed->at)) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"连不上 VPN 服务器", "disconnected", "starting",
                                             "checking", "connected"}));
  const std::vector<int> after = CorePids(data_);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after, before);
  // The failed check is reported by the usual rule, and the dead
  // upstream's own log lines as every classified line is; the restart
  // itself reports nothing (no crash, no start failure).
  int probe_reports = 0;
  for (const auto& r : sink_->Reports()) {
    SCOPED_TRACE(r.type + ": " + r.detail);
    EXPECT_EQ(r.type, "connect_fail");
    EXPECT_EQ(r.detail.find("core exited"), std::string::npos);
    if (r.detail.starts_with("health probe failed: core: ")) ++probe_reports;
  }
  EXPECT_EQ(probe_reports, 1);

  const double wake_to_connected = Seconds(connected.at - woke);
  std::printf(
      "wake to connected: %.2f s (route back after %.2f s, check failed %.2f s after the "
      "network settled, connected again %.2f s after that)\n",
      wake_to_connected, Seconds(route_back - woke),
      Seconds(failed->at - (route_back + kNetworkSettle)), Seconds(connected.at - failed->at));
  RecordProperty("wake_to_connected_ms", static_cast<int>(wake_to_connected * 1000));
}

}  // namespace
}  // namespace mirakon::app
