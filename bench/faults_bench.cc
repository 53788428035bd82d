// How long the machine's DNS stays pointed at the core after the app is
// killed with SIGKILL while connected: from the kill until the launcher
// script has stopped the core and put back every service's servers. Goal:
// at most 2 s (the script polls for the app once a second).
//
// The app is the stand-in app (the runner and the macOS launcher on the
// fake macOS tools, the stand-in core as the core), connected afresh before
// each measured kill; only the time from the kill to the restored settings
// counts.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "fake_mac_network.h"
#include "fakes/collector_server.h"
#include "fakes/running.h"
#include "fakes/temp_dir.h"

namespace {

namespace files = mirakon::files;
namespace fakes = mirakon::fakes;

using mirakon::bench::kCoreDns;
using mirakon::bench::kLink;
using mirakon::bench::kUsbFile;
using mirakon::bench::kUsbServers;
using mirakon::bench::kWifiFile;
using mirakon::bench::kWifiServers;

std::string Read(const std::string& path) {
  auto r = files::Read(path);
  return r ? *r : "";
}

void DnsRestoredAfterAppKill(benchmark::State& st) {
  fakes::TempDir tmp;
  fakes::CollectorServer checks;
  const std::string state = tmp.Sub("state");
  const std::string core = tmp.Sub("core");
  if (!mirakon::bench::SetUpFakeMachine(tmp) || !mirakon::bench::StartChecks(checks)) {
    st.SkipWithError("cannot set up the fake machine");
    return;
  }
  const auto restored = [&] { return Read(state + kWifiFile) == kWifiServers && Read(state + kUsbFile) == kUsbServers; };

  for (auto _ : st) {
    if (!files::Write(state + kWifiFile, kWifiServers) || !files::Write(state + kUsbFile, kUsbServers)) {
      st.SkipWithError("cannot reset DNS");
      return;
    }
    fakes::Running app(mirakon::platform::MakeCommand(
        MIRAKON_STANDIN_APP, {"--data", tmp.Sub("data"), "--install", tmp.Sub("install"), "--core", core, "--root",
                              tmp.Sub("root"), "--tools", MIRAKON_FAKES_DIR "/macos", "--checks", checks.Url(""),
                              "--profile", kLink}));
    const bool connected = fakes::WaitFor(
        [&] { return Read(state + kWifiFile) == kCoreDns && Read(state + kUsbFile) == kCoreDns; },
        std::chrono::seconds(30));
    if (!connected) {
      st.SkipWithError(("the app never connected:\n" + app.output()).c_str());
      return;
    }
    const auto killed = std::chrono::steady_clock::now();
    (void)app.process().Signal(SIGKILL);
    while (!restored() && std::chrono::steady_clock::now() - killed < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!restored()) {
      st.SkipWithError("DNS was never restored");
      return;
    }
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count());
    // The next connect must not meet this launch's clean-up.
    (void)fakes::WaitFor([&] { return !app.process().SignalGroup(0); }, std::chrono::seconds(10));
  }
  st.counters["goal_s"] = 2.0;
}

BENCHMARK(DnsRestoredAfterAppKill)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
