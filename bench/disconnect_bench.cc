// Disconnect through the launcher: from the disconnect request (what the
// menu's "断开连接" click runs, the runner's Stop) to the state the tray
// shows as disconnected (the state hook's StateStopped). Goal: at most
// 1.2 s.
//
// The runner and the launcher live in this process, which is "the app" the
// launcher script watches: the macOS launcher on the fake macOS tools (the
// fake script runner runs the script as root; networksetup keeps state),
// and the Linux launcher through the fake pkexec in its development form
// (the script text, no installed helper). The core is the stand-in core.
// Each iteration connects afresh (not timed), waits its share of the
// script's one-second look (below), then times one disconnect and
// checks its end state: a figure whose disconnect left DNS pointed at the
// core or a core running counts for nothing, so the benchmark fails then.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "base/mutex.h"
#include "fake_mac_network.h"
#include "fakes/collector_server.h"
#include "fakes/running.h"
#include "fakes/temp_dir.h"
#include "platform/launcher.h"
#include "runner/runner.h"

namespace {

using mirakon::Mutex;
using mirakon::MutexLock;
using mirakon::runner::Runner;
using mirakon::runner::State;
using Clock = std::chrono::steady_clock;
namespace files = mirakon::files;
namespace fakes = mirakon::fakes;
namespace platform = mirakon::platform;

using mirakon::bench::kCoreDns;
using mirakon::bench::kLink;
using mirakon::bench::kUsbFile;
using mirakon::bench::kUsbServers;
using mirakon::bench::kWifiFile;
using mirakon::bench::kWifiServers;
const std::map<std::string, std::string> kUserDns = {{kWifiFile, kWifiServers}, {kUsbFile, kUsbServers}};

std::string Read(const std::string& path) {
  auto r = files::Read(path);
  return r ? *r : "<missing>";
}

// When the hook last saw StateStopped; set on the runner's task that stops.
class StoppedAt {
 public:
  void Reset() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    at_.reset();
    text_.clear();
  }
  void Saw(State s, const std::string& text) EXCLUDES(mu_) {
    if (s != State::kStopped) return;
    const auto now = Clock::now();
    MutexLock lock(mu_);
    if (!at_) {
      at_ = now;
      text_ = text;
    }
  }
  std::optional<Clock::time_point> At() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return at_;
  }
  std::string Text() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return text_;
  }

 private:
  mutable Mutex mu_;
  std::optional<Clock::time_point> at_ GUARDED_BY(mu_);
  std::string text_ GUARDED_BY(mu_);
};

// Whether a stand-in core that works under `root` still runs.
bool CoreRuns(const std::string& root) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    auto cmdline = files::Read(e.path().string() + "/cmdline");
    auto stat = files::Read(e.path().string() + "/stat");
    if (!cmdline || !stat) continue;
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z') continue;
    if (cmdline->find("mirakon-standin-core") != std::string::npos &&
        cmdline->find(root + "/core" + '\0') != std::string::npos) {
      return true;
    }
  }
  return false;
}

enum class Variant { kMac, kLinux };

void DisconnectThroughLauncher(benchmark::State& st, Variant variant) {
  fakes::TempDir tmp;
  const std::string state = tmp.Sub("state");
  const std::string core = tmp.Sub("core");
  const std::string root = tmp.Sub("root");
  // Before any thread of ours runs: the environment is the process's.
  if (!mirakon::bench::SetUpFakeMachine(tmp)) {
    st.SkipWithError("cannot set up the fake machine");
    return;
  }
  fakes::CollectorServer checks;
  if (!mirakon::bench::StartChecks(checks)) {
    st.SkipWithError("cannot start the check endpoints");
    return;
  }

  platform::LauncherOptions lo;
  lo.is_root = [] { return false; };
  lo.state_dir = root;
  lo.admin_prompt = "需要管理员权限。";
  std::unique_ptr<platform::Launcher> launcher;
  if (variant == Variant::kMac) {
    lo.search_path = MIRAKON_FAKES_DIR "/macos";
    launcher = platform::NewMacLauncher(std::move(lo));
  } else {
    lo.search_path = MIRAKON_FAKES_DIR "/linux";
    lo.linux_helper = "";  // the development form, whatever this machine has installed
    launcher = platform::NewLinuxLauncher(std::move(lo));
  }
  const std::string url = checks.Url("");
  Runner runner(Runner::Options{
      .install_dir = tmp.Sub("install"),
      .data_dir = tmp.Sub("data"),
      .platform = variant == Variant::kMac ? "darwin" : "linux",
      .core_bin = core,
      .launcher = launcher.get(),
      .probe_urls = mirakon::runner::ProbeUrls{.core = url + "/generate_204",
                                               .foreign = url + "/generate_204",
                                               .cn_portal = url + "/",
                                               .cn_check = url + "/generate_204"},
  });
  StoppedAt stopped;
  runner.SetOnState([&stopped](State s, const std::string& text) { stopped.Saw(s, text); });
  if (!runner.ImportProfile(kLink)) {
    st.SkipWithError("cannot import the profile");
    return;
  }

  const auto dns_is = [&](bool user) {
    if (variant != Variant::kMac) return true;  // the Linux launcher leaves DNS alone
    for (const auto& [file, servers] : kUserDns) {
      if (Read(state + file) != (user ? servers : kCoreDns)) return false;
    }
    return true;
  };

  double worst_ms = 0;
  std::int64_t round = 0;
  for (auto _ : st) {
    for (const auto& [file, servers] : kUserDns) {
      if (!files::Write(state + file, servers)) {
        st.SkipWithError("cannot reset DNS");
        return;
      }
    }
    if (mirakon::Status started = runner.Start(); !started) {
      st.SkipWithError(("cannot connect: " + started.error().text() + "\ncore.log:\n" + Read(runner.LogPath()))
                           .c_str());
      return;
    }
    // The script points DNS at the core once it sees the interface, which
    // may come after the runner has seen the core answer.
    if (runner.State() != State::kConnected || !CoreRuns(root) ||
        !fakes::WaitFor([&] { return dns_is(false); }, std::chrono::seconds(30))) {
      st.SkipWithError("connected without the core running or its DNS in place");
      return;
    }
    // The script looks for the stop request once a second, so the wait
    // depends on when in that second the click comes. A benchmark that
    // clicks right after connecting clicks at nearly the same point every
    // time; spreading the clicks evenly over the second gives a user's
    // average instead.
    std::this_thread::sleep_for(std::chrono::microseconds(
        (2 * round + 1) * 1'000'000 / (2 * static_cast<std::int64_t>(st.max_iterations))));
    ++round;
    stopped.Reset();

    const auto asked = Clock::now();
    runner.Stop();
    const std::optional<Clock::time_point> at = stopped.At();

    if (!at || stopped.Text() != "disconnected") {
      st.SkipWithError(("the state never became disconnected: " + stopped.Text()).c_str());
      return;
    }
    if (!dns_is(true)) {
      st.SkipWithError("disconnected with DNS not restored");
      return;
    }
    if (CoreRuns(root)) {
      st.SkipWithError("disconnected with the core still running");
      return;
    }
    const double took = std::chrono::duration<double>(*at - asked).count();
    worst_ms = std::max(worst_ms, 1000 * took);
    st.SetIterationTime(took);
  }
  st.counters["goal_ms"] = 1200;
  st.counters["worst_ms"] = worst_ms;
}

BENCHMARK_CAPTURE(DisconnectThroughLauncher, mac, Variant::kMac)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(DisconnectThroughLauncher, linux, Variant::kLinux)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
