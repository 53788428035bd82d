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
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "base/quote.h"
#include "fake_mac_network.h"
#include "fakes/collector_server.h"
#include "fakes/running.h"
#include "fakes/temp_dir.h"

namespace {

using mirakon::ShellQuote;
namespace files = mirakon::files;
namespace fakes = mirakon::fakes;

using mirakon::bench::kCoreDns;
using mirakon::bench::kLink;
using mirakon::bench::kOrder;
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
  checks.SetHandler([](const fakes::RecordedRequest& req) {
    fakes::CollectorReply r;
    r.status = req.target.ends_with("/generate_204") ? 204 : 200;
    return r;
  });
  const std::string state = tmp.Sub("state");
  const std::string core = tmp.Sub("core");
  if (!checks.Start() || ::chmod(tmp.path().c_str(), 0755) != 0 || !files::MakeDirs(state + "/dns") ||
      !files::MakeDirs(tmp.Sub("data"), 0755) ||
      !files::Write(state + "/order", kOrder) ||
      !files::Write(core,
                    "#!/bin/sh\nMIRAKON_STANDIN_DIR=" + ShellQuote(state) + " exec " +
                        ShellQuote(MIRAKON_STANDIN_CORE) + " \"$@\"\n",
                    0755) ||
      ::setenv("MIRAKON_FAKE_STATE", state.c_str(), 1) != 0) {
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
