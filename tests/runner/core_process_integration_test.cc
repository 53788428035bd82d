// Start, stop and restart end to end: the runner drives the stand-in core as
// a real child process, checks connectivity through its proxy against HTTP
// servers on loopback, and watches it end.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/mutex.h"
#include "fakes/check_endpoints.h"
#include "fakes/fake_launcher.h"
#include "fakes/recording_report_sink.h"
#include "fakes/temp_dir.h"
#include "platform/launcher.h"
#include "runner/runner.h"

namespace mirakon::runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr const char* kLink =
    "vless://0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41@h.example:443?security=reality&sni=www.apple.com"
    "&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA&sid=ab12";

// Every state change the hook saw, with a bounded wait for the next ones.
class StateLog {
 public:
  void Add(State s, const std::string& text) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    seen_.emplace_back(s, text);
    cv_.NotifyAll();
  }
  std::vector<std::pair<State, std::string>> Seen() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return seen_;
  }
  std::vector<std::string> Texts() const EXCLUDES(mu_) {
    std::vector<std::string> out;
    for (const auto& [s, t] : Seen()) out.push_back(t);
    return out;
  }
  // Waits until `count` changes have had `text`; false (and a failure)
  // after `limit`.
  bool Await(const std::string& text, std::chrono::milliseconds limit = seconds(20),
             int count = 1) EXCLUDES(mu_) {
    const auto deadline = steady_clock::now() + limit;
    MutexLock lock(mu_);
    for (;;) {
      int n = 0;
      for (const auto& [s, t] : seen_) n += t == text ? 1 : 0;
      if (n >= count) return true;
      if (!cv_.WaitUntil(mu_, deadline)) {
        ADD_FAILURE() << "state text seen " << n << " times, not " << count << ": " << text;
        return false;
      }
    }
  }

 private:
  mutable Mutex mu_;
  CondVar cv_;
  std::vector<std::pair<State, std::string>> seen_ GUARDED_BY(mu_);
};

// Waits (at most 10 s) until the file at `path` holds `text`.
bool WaitForText(const std::string& path, const std::string& text) {
  const auto deadline = steady_clock::now() + seconds(10);
  for (;;) {
    auto got = files::Read(path);
    if (got && got->find(text) != std::string::npos) return true;
    if (steady_clock::now() > deadline) {
      ADD_FAILURE() << path << " never held " << text << ":\n" << (got ? *got : "<missing>");
      return false;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// The stand-in core processes (not zombies) started for `data_dir`.
int LiveCores(const std::string& data_dir) {
  int n = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // A process may end between the listing and the read: then its read
    // fails (ESRCH) and it is simply not counted.
    auto read = files::Read(std::string("/proc/") + e->d_name + "/cmdline");
    if (!read) continue;
    const std::string& cmdline = *read;
    if (cmdline.find("mirakon-standin-core") != std::string::npos &&
        cmdline.find(data_dir + '\0') != std::string::npos) {
      ++n;
    }
  }
  ::closedir(proc);
  return n;
}

class CoreProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(checks_.Start());
    data_ = tmp_.Sub("data");
    ASSERT_TRUE(files::MakeDirs(data_));
  }

  void TearDown() override {
    runner_.reset();  // stops the core and joins every task
    EXPECT_EQ(LiveCores(data_), 0);
  }

  // A core program: the stand-in, started with `env` ("NAME=value" words
  // for env(1)) in its environment.
  std::string CoreWith(const std::string& env) {
    const std::string path = tmp_.Sub("core-" + std::to_string(++cores_));
    std::string script = "#!/bin/sh\nexec env " + env + " '" MIRAKON_STANDIN_CORE "' \"$@\"\n";
    EXPECT_TRUE(files::Write(path, script, 0755));
    return path;
  }

  Runner& MakeRunner(const std::string& core_bin, platform::Launcher* launcher = nullptr) {
    Runner::Options o;
    o.install_dir = tmp_.Sub("install");
    o.data_dir = data_;
    o.platform = "linux";
    o.core_bin = core_bin;
    o.reporter = sink_;
    o.launcher = launcher;
    o.probe_urls = checks_.Urls();
    o.check_timeout = milliseconds(2000);
    runner_ = std::make_unique<Runner>(std::move(o));
    runner_->SetOnState([this](State s, const std::string& t) { states_.Add(s, t); });
    EXPECT_TRUE(runner_->ImportProfile(kLink));
    return *runner_;
  }

  fakes::TempDir tmp_;
  std::string data_;
  fakes::CheckEndpoints checks_;
  std::shared_ptr<fakes::RecordingReportSink> sink_ =
      std::make_shared<fakes::RecordingReportSink>();
  StateLog states_;
  int cores_ = 0;
  std::unique_ptr<Runner> runner_;
};

TEST_F(CoreProcessTest, ConnectsChecksAndDisconnects) {
  Runner& r = MakeRunner(CoreWith("MIRAKON_STANDIN_X=1"));
  Status st = r.Start();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(r.State(), State::kConnected);
  EXPECT_EQ(states_.Texts(), (std::vector<std::string>{"starting", "checking", "connected"}));
  EXPECT_EQ(LiveCores(data_), 1);
  EXPECT_TRUE(r.Health().Healthy());
  EXPECT_EQ(r.StatusText(State::kConnected, "connected").rfind("● 已连接 · 智能分流 · 延迟 ", 0),
            0u);

  // The reporter knows the secrets and the tunnel of this start.
  const CoreEndpoints ep = r.Endpoints();
  auto secrets = sink_->Secrets();
  ASSERT_EQ(secrets.size(), 1u);
  ASSERT_GE(secrets[0].size(), 2u);
  EXPECT_EQ(secrets[0][secrets[0].size() - 2], ep.pass);
  EXPECT_EQ(secrets[0].back(), ep.secret);
  EXPECT_NE(std::find(secrets[0].begin(), secrets[0].end(),
                      "0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41"),
            secrets[0].end());
  auto tunnels = sink_->Tunnels();
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0].port, ep.port);
  EXPECT_EQ(tunnels[0].user, ep.user);
  EXPECT_EQ(tunnels[0].pass, ep.pass);

  auto config = files::Read(r.ConfigPath());
  ASSERT_TRUE(config);
  EXPECT_NE(config->find(ep.pass), std::string::npos);

  r.Stop();
  EXPECT_EQ(r.State(), State::kStopped);
  EXPECT_EQ(states_.Texts().back(), "disconnected");
  EXPECT_EQ(LiveCores(data_), 0);
  tunnels = sink_->Tunnels();
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_EQ(tunnels[1].port, 0);
  EXPECT_TRUE(sink_->Reports().empty());

  struct stat sb {};
  ASSERT_EQ(::stat(r.LogPath().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  auto log = files::Read(r.LogPath());
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("standin core started"), std::string::npos) << *log;
  EXPECT_NE(log->find("received SIGINT"), std::string::npos) << *log;

  // A new start: fresh credentials, and core.log begins again.
  ASSERT_TRUE(r.Start());
  EXPECT_NE(r.Endpoints().pass, ep.pass);
  EXPECT_NE(r.Endpoints().port, ep.port);
  auto log2 = files::Read(r.LogPath());
  ASSERT_TRUE(log2);
  EXPECT_EQ(log2->find("received SIGINT"), std::string::npos);
  // A start while the core runs changes nothing.
  const std::size_t changes = states_.Seen().size();
  EXPECT_TRUE(r.Start());
  EXPECT_EQ(states_.Seen().size(), changes);
  EXPECT_EQ(LiveCores(data_), 1);
}

TEST_F(CoreProcessTest, RouteLogOfTheLastConnectionSurvivesStop) {
  Runner& r = MakeRunner(CoreWith("MIRAKON_STANDIN_X=1"));
  EXPECT_TRUE(r.Routes().empty());
  ASSERT_TRUE(r.Start());
  // The poller's first request goes out 3 s after the start; the checks
  // went through the core's proxy, so the control interface lists them.
  const auto deadline = steady_clock::now() + seconds(15);
  while (r.Routes().empty() && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(100));
  }
  const std::vector<Route> routes = r.Routes();
  ASSERT_FALSE(routes.empty());
  EXPECT_EQ(routes[0].host, "127.0.0.1");
  EXPECT_NE(r.RouteReport("").find("127.0.0.1"), std::string::npos) << r.RouteReport("");
  EXPECT_NE(r.ProbeSummary().find("最近检测：服务器 ✓"), std::string::npos) << r.ProbeSummary();

  r.Stop();
  EXPECT_EQ(r.Routes(), routes);
  // The next successful start begins a new log.
  ASSERT_TRUE(r.Start());
  EXPECT_TRUE(r.Routes().empty());
}

TEST_F(CoreProcessTest, CoreThatNeverStartsRestartsThreeTimesThenGivesUp) {
  // Prints two classified lines and exits before it ever listens.
  const std::string core = tmp_.Sub("dying-core");
  ASSERT_TRUE(files::Write(core,
                           "#!/bin/sh\n"
                           "echo 'ERROR rule-set: initial load geoip-cn failed' >&2\n"
                           "echo 'ERROR outbound/vless[proxy]: reality verification failed' >&2\n"
                           "echo 'INFO bye'\n"
                           "exit 3\n",
                           0755));
  Runner& r = MakeRunner(core);
  const auto began = steady_clock::now();
  Status st = r.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "core did not start; see core.log");
  ASSERT_TRUE(states_.Await("core exited: see core.log", seconds(40)));
  const auto took = steady_clock::now() - began;
  EXPECT_GE(took, seconds(17));  // pauses of 3, 6 and 9 s
  EXPECT_EQ(states_.Texts(),
            (std::vector<std::string>{"starting", "reconnecting (1/3)", "starting",
                                      "reconnecting (2/3)", "starting", "reconnecting (3/3)",
                                      "starting", "core exited: see core.log"}));
  EXPECT_EQ(r.State(), State::kStopped);

  // Four ends, each reported with the newest classified line's type, after
  // the lines themselves.
  int crashes = 0;
  for (const auto& rep : sink_->Reports()) {
    if (rep.detail.starts_with("core exited unexpectedly (exit status 3)\n")) {
      ++crashes;
      EXPECT_EQ(rep.type, "reality_handshake_fail");
      EXPECT_NE(rep.detail.find("rule-set: initial load"), std::string::npos);
    }
  }
  EXPECT_EQ(crashes, 4);
}

TEST_F(CoreProcessTest, HealthyCheckResetsTheCountAndStopCancelsTheRestart) {
  // The core dies 2.5 s after it listens: long enough for a healthy check.
  Runner& r = MakeRunner(CoreWith("MIRAKON_STANDIN_EXIT_AFTER_MS=2500"));
  ASSERT_TRUE(r.Start());
  ASSERT_TRUE(states_.Await("reconnecting (1/3)"));
  // The restart connects (healthy: the count goes back to 0), so the next
  // end is the first again.
  ASSERT_TRUE(states_.Await("connected", seconds(20), 2));
  ASSERT_TRUE(states_.Await("reconnecting (1/3)", seconds(20), 2));
  auto texts = states_.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "reconnecting (1/3)"), 2)
      << ::testing::PrintToString(texts);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "reconnecting (2/3)"), 0);

  // A disconnect in the pause before the restart: the user stays
  // disconnected.
  const std::size_t before = states_.Seen().size();
  r.Stop();
  EXPECT_EQ(r.State(), State::kStopped);
  std::this_thread::sleep_for(seconds(4));  // past the 3 s pause
  auto seen = states_.Seen();
  ASSERT_EQ(seen.size(), before + 1) << ::testing::PrintToString(states_.Texts());
  EXPECT_EQ(seen.back(), std::make_pair(State::kStopped, std::string("disconnected")));
  EXPECT_EQ(LiveCores(data_), 0);
}

TEST_F(CoreProcessTest, LineLongerThanAMebibyteDoesNotStallTheCore) {
  // 3 MiB on one line, then a short one, then the end: a reader that
  // stopped draining would leave the core blocked on a full pipe.
  const std::string core = tmp_.Sub("chatty-core");
  ASSERT_TRUE(files::Write(core,
                           "#!/bin/sh\n"
                           "head -c 3145728 /dev/zero | tr '\\0' x\n"
                           "echo\n"
                           "echo 'INFO after the long line'\n"
                           "exit 4\n",
                           0755));
  Runner& r = MakeRunner(core);
  EXPECT_FALSE(r.Start());
  ASSERT_TRUE(states_.Await("reconnecting (1/3)"));
  r.Stop();
  std::string detail;
  for (const auto& rep : sink_->Reports()) {
    if (rep.type == "crash") detail = rep.detail;
  }
  EXPECT_TRUE(detail.starts_with("core exited unexpectedly (exit status 4)\n")) << detail.substr(0, 80);
  EXPECT_TRUE(detail.ends_with("\nINFO after the long line")) << detail.substr(detail.size() - 80);
  auto log = files::Read(r.LogPath());
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->ends_with("INFO after the long line\n"));
}

TEST_F(CoreProcessTest, CoreThatIgnoresItsStopSignalIsKilled) {
  Runner& r = MakeRunner(CoreWith("MIRAKON_STANDIN_IGNORE_STOP=1"));
  ASSERT_TRUE(r.Start());
  const auto began = steady_clock::now();
  r.Stop();
  const auto took = steady_clock::now() - began;
  EXPECT_GE(took, milliseconds(4500));
  EXPECT_LT(took, seconds(9));  // a busy machine may be slow to reap
  EXPECT_EQ(r.State(), State::kStopped);
  EXPECT_EQ(states_.Texts().back(), "disconnected");
  EXPECT_EQ(LiveCores(data_), 0);
  EXPECT_TRUE(sink_->Reports().empty());
}

TEST_F(CoreProcessTest, FailedLaunchIsReportedAndStops) {
  Runner& r = MakeRunner(tmp_.Sub("no-such-core"));
  Status st = r.Start();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("exec ")) << st.error().text();
  EXPECT_EQ(states_.Seen().back(), std::make_pair(State::kStopped, st.error().text()));
  auto reports = sink_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, "other");
  EXPECT_EQ(reports[0].detail, "start core: " + st.error().text());
}

TEST_F(CoreProcessTest, RefusedLaunchStopsWithItsReasonAndNoRestart) {
  fakes::FakeLauncher launcher;
  launcher.SetWorkDir(tmp_.Sub("root-owned"));  // a start through the launcher
  const std::string script = tmp_.Sub("refusing-script");
  ASSERT_TRUE(files::Write(script,
                           "#!/bin/sh\necho 'fake-launcher: refused: configuration digest "
                           "mismatch' >&2\nexit 3\n",
                           0755));
  Runner& r = MakeRunner(script, &launcher);
  Status st = r.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "configuration digest mismatch");
  ASSERT_EQ(launcher.Prepared().size(), 1u);
  auto config = files::Read(r.ConfigPath());
  ASSERT_TRUE(config);
  EXPECT_EQ(launcher.Prepared()[0].digest, ConfigDigest(*config));
  std::this_thread::sleep_for(seconds(4));  // no restart after 3 s
  EXPECT_EQ(states_.Texts(),
            (std::vector<std::string>{"starting", "configuration digest mismatch"}));
  EXPECT_EQ(r.State(), State::kStopped);
  EXPECT_TRUE(sink_->Reports().empty());
}

TEST_F(CoreProcessTest, StormOfStartsAndStopsNeverRunsTwoCores) {
  Runner& r = MakeRunner(CoreWith("MIRAKON_STANDIN_X=1"));
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  std::thread watcher([&] {
    while (!done.load()) {
      int n = LiveCores(data_);
      int prev = most.load();
      while (n > prev && !most.compare_exchange_weak(prev, n)) {
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> ops{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      for (int i = 0; i < 50; ++i) {
        if (rng() % 2 == 0) {
          (void)r.Start();
        } else {
          r.Stop();
        }
        ++ops;
      }
    });
  }
  for (auto& t : threads) t.join();
  r.Stop();
  done = true;
  watcher.join();
  EXPECT_EQ(ops.load(), 200);
  EXPECT_EQ(most.load(), 1);  // cores ran, never two at once
  EXPECT_EQ(r.State(), State::kStopped);
  EXPECT_EQ(LiveCores(data_), 0);
}

// ---- Through the launcher: the root seam off, the fake pkexec ----

// Another program of the user rewrites config.json right after the app wrote
// it and prepared the command.
class SwappingLauncher final : public platform::Launcher {
 public:
  SwappingLauncher(platform::Launcher& real, std::string config) : real_(real), config_(std::move(config)) {}
  Status PrepareCmd(platform::Command& cmd, std::string_view digest) override {
    Status st = real_.PrepareCmd(cmd, digest);
    EXPECT_TRUE(files::Write(config_, "{\"log\": {\"output\": \"/etc/owned\"}}"));
    return st;
  }
  void StopProcess(platform::Process& p) override { real_.StopProcess(p); }
  std::optional<std::string> PrivilegedWorkDir() const override { return real_.PrivilegedWorkDir(); }
  std::optional<std::string> RefusalReason(std::string_view line) const override {
    return real_.RefusalReason(line);
  }
  Result<platform::RepairOutcome> Repair(std::string_view tun_name) override {
    return real_.Repair(tun_name);
  }

 private:
  platform::Launcher& real_;
  const std::string config_;
};

class LaunchedCoreTest : public CoreProcessTest {
 protected:
  static void SetUpTestSuite() {
    // The fake tools keep their state here; set before any thread of the
    // test exists, and inherited by the commands the runner starts.
    static fakes::TempDir* fake_state = new fakes::TempDir();
    ::setenv("MIRAKON_FAKE_STATE", fake_state->path().c_str(), 1);
  }

  void SetUp() override {
    CoreProcessTest::SetUp();
    // The core program's folder must not be writable by others.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    root_ = tmp_.Sub("root");  // the launcher creates it
  }

  std::unique_ptr<platform::Launcher> Linux(const std::string& fakes = MIRAKON_FAKES_DIR "/linux") {
    platform::LauncherOptions o;
    o.is_root = [] { return false; };
    o.search_path = fakes;
    o.state_dir = root_;
    return platform::NewLinuxLauncher(std::move(o));
  }

  std::string root_;
};

TEST_F(LaunchedCoreTest, ConnectsThroughTheLauncherAndTheScriptEndsTheCore) {
  auto launcher = Linux();
  Runner& r = MakeRunner(CoreWith("MIRAKON_STANDIN_X=1"), launcher.get());
  Status st = r.Start();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(states_.Texts(), (std::vector<std::string>{"starting", "checking", "connected"}));
  // The core runs on the root side's copy, in its folder; its cache too.
  auto config = files::Read(r.ConfigPath());
  ASSERT_TRUE(config);
  EXPECT_NE(config->find("\"" + root_ + "/core/cache.db\""), std::string::npos);
  EXPECT_EQ(LiveCores(root_ + "/core"), 1);
  // pkexec keeps the core's output in the runner's pipe.
  auto log = files::Read(r.LogPath());
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("standin core started"), std::string::npos) << *log;

  r.Stop();
  EXPECT_EQ(states_.Texts().back(), "disconnected");
  EXPECT_EQ(LiveCores(root_ + "/core"), 0);
  log = files::Read(r.LogPath());
  EXPECT_NE(log->find("received SIGTERM, stopping"), std::string::npos) << *log;
  EXPECT_TRUE(sink_->Reports().empty());
}

TEST_F(LaunchedCoreTest, SwappedConfigurationIsRefusedWithoutRestart) {
  auto real = Linux();
  SwappingLauncher launcher(*real, files::Join(data_, "config.json"));
  Runner& r = MakeRunner(CoreWith("MIRAKON_STANDIN_X=1"), &launcher);
  Status st = r.Start();
  ASSERT_FALSE(st);
  const std::string reason = st.error().text();
  EXPECT_EQ(reason, "the configuration changed after it was written");
  std::this_thread::sleep_for(seconds(4));  // no restart after 3 s
  EXPECT_EQ(states_.Texts(), (std::vector<std::string>{"starting", reason}));
  EXPECT_EQ(r.State(), State::kStopped);
  EXPECT_TRUE(sink_->Reports().empty());
  EXPECT_EQ(LiveCores(root_ + "/core"), 0);
}

TEST_F(LaunchedCoreTest, CancelledPasswordDialogIsAnUnaskedEnd) {
  // A pkexec whose dialog the user dismissed: it ends at once.
  const std::string fakes = tmp_.Sub("cancelling");
  ASSERT_TRUE(files::MakeDirs(fakes, 0755));
  ASSERT_TRUE(files::Write(fakes + "/pkexec", "#!/bin/sh\necho 'Error executing command as another user: Request dismissed'\nexit 126\n", 0755));
  auto launcher = Linux(fakes);
  Runner& r = MakeRunner(CoreWith("MIRAKON_STANDIN_X=1"), launcher.get());
  Status st = r.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "core did not start; see core.log");
  EXPECT_EQ(states_.Texts(), (std::vector<std::string>{"starting", "reconnecting (1/3)"}));
  auto reports = sink_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, "crash");
  EXPECT_TRUE(reports[0].detail.starts_with("core exited unexpectedly (exit status 126)\n"))
      << reports[0].detail;
  r.Stop();  // in the pause: the restart is cancelled
  EXPECT_EQ(states_.Texts().back(), "disconnected");
}

// ---- Through the macOS launcher: the fake script runner and tools ----

constexpr char kServiceOrder[] =
    "An asterisk (*) denotes that a network service is disabled.\n"
    "(1) Wi-Fi\n"
    "(Hardware Port: Wi-Fi, Device: en0)\n"
    "\n"
    "(2) USB LAN\n"
    "(Hardware Port: USB LAN, Device: en7)\n";

std::string HexName(const std::string& name) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : name) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

class MacLaunchedCoreTest : public LaunchedCoreTest {
 protected:
  void SetUp() override {
    LaunchedCoreTest::SetUp();
    state_ = ::getenv("MIRAKON_FAKE_STATE");
    ASSERT_TRUE(files::MakeDirs(state_ + "/dns"));
    ASSERT_TRUE(files::Write(state_ + "/order", kServiceOrder));
    ASSERT_TRUE(files::Write(Dns("Wi-Fi"), "1.1.1.1\n"));
    ASSERT_TRUE(files::Write(Dns("USB LAN"), ""));
    // The user's log writer must reach core.log through these folders.
    ASSERT_EQ(::chmod(data_.c_str(), 0755), 0);
  }

  std::string Dns(const std::string& service) { return state_ + "/dns/" + HexName(service); }
  std::string DnsOf(const std::string& service) { return files::Read(Dns(service)).value(); }
  // The script points DNS at the core once the interface is up, which may
  // come a second after the core's inbound answers: waits up to 20 s.
  bool AwaitDns(const std::string& service, const std::string& servers) {
    const auto deadline = steady_clock::now() + seconds(20);
    while (DnsOf(service) != servers) {
      if (steady_clock::now() > deadline) {
        ADD_FAILURE() << service << " holds " << DnsOf(service) << ", not " << servers;
        return false;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
  }

  std::unique_ptr<platform::Launcher> Mac() {
    platform::LauncherOptions o;
    o.is_root = [] { return false; };
    o.search_path = MIRAKON_FAKES_DIR "/macos";
    o.state_dir = root_;
    o.admin_prompt = "needs rights";
    return platform::NewMacLauncher(std::move(o));
  }

  // The stand-in core, recording its pretend interface where the fake
  // ifconfig looks.
  std::string MacCore(const std::string& env = "") {
    return CoreWith("MIRAKON_STANDIN_DIR='" + state_ + "' " + env);
  }

  std::string state_;
};

TEST_F(MacLaunchedCoreTest, ConnectPointsDnsAtTheCoreAndStopRestoresIt) {
  auto launcher = Mac();
  Runner& r = MakeRunner(MacCore(), launcher.get());
  Status st = r.Start();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(states_.Texts(), (std::vector<std::string>{"starting", "checking", "connected"}));
  EXPECT_TRUE(AwaitDns("Wi-Fi", "172.19.0.2\n"));
  EXPECT_TRUE(AwaitDns("USB LAN", "172.19.0.2\n"));
  // The core's own lines reach core.log through the launcher's writer.
  EXPECT_TRUE(WaitForText(r.LogPath(), "standin core started"));

  r.Stop();
  EXPECT_EQ(states_.Texts().back(), "disconnected");
  EXPECT_EQ(DnsOf("Wi-Fi"), "1.1.1.1\n");
  EXPECT_EQ(DnsOf("USB LAN"), "");
  EXPECT_EQ(LiveCores(root_ + "/core"), 0);
}

TEST_F(MacLaunchedCoreTest, SlowStopFollowedAtOnceByAStart) {
  auto launcher = Mac();
  Runner& r = MakeRunner(MacCore("MIRAKON_STANDIN_IGNORE_STOP=1"), launcher.get());
  ASSERT_TRUE(r.Start());
  EXPECT_TRUE(AwaitDns("Wi-Fi", "172.19.0.2\n"));
  const auto began = steady_clock::now();
  r.Stop();  // the core ignores SIGTERM: the script runner is killed at 5 s
  EXPECT_GE(steady_clock::now() - began, milliseconds(4500));
  EXPECT_EQ(states_.Texts().back(), "disconnected");

  // At once a new connect: it waits for the old script's clean-up (which
  // kills the stubborn core and restores DNS) before it saves DNS again.
  Status st = r.Start();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(r.State(), State::kConnected);
  EXPECT_EQ(LiveCores(root_ + "/core"), 1);
  EXPECT_TRUE(AwaitDns("Wi-Fi", "172.19.0.2\n"));

  // The final stop (again a stubborn core) restores the user's servers,
  // not the core's address.
  r.Stop();
  EXPECT_TRUE(AwaitDns("Wi-Fi", "1.1.1.1\n"));
  EXPECT_TRUE(AwaitDns("USB LAN", ""));
  EXPECT_EQ(LiveCores(root_ + "/core"), 0);
}

}  // namespace
}  // namespace mirakon::runner
