// Thread safety: constants; SetUpFakeMachine before any thread of the
// caller's runs.
//
// The macOS network the launcher benchmarks start from, as the fake
// networksetup keeps it: two services in order, the user's own DNS servers
// on one, none on the other, and the profile the app connects with.
// Includers define MIRAKON_STANDIN_CORE, the stand-in core's path.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "base/files.h"
#include "base/quote.h"
#include "fakes/collector_server.h"
#include "fakes/temp_dir.h"

namespace mirakon::bench {

inline constexpr char kLink[] =
    "vless://0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41@h.example:443?security=reality&sni=www.apple.com"
    "&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA&sid=ab12";

inline constexpr char kOrder[] =
    "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n\n(2) USB LAN\n(Hardware Port: USB LAN, Device: en7)\n";
// The services' files, named by the hex of their names, as the fake keeps
// them, and what the user set in each.
inline constexpr char kWifiFile[] = "/dns/57692d4669";
inline constexpr char kUsbFile[] = "/dns/555342204c414e";
inline constexpr char kWifiServers[] = "1.1.1.1\n";
inline constexpr char kUsbServers[] = "";
// What the script points every service at while the core runs.
inline constexpr char kCoreDns[] = "172.19.0.2\n";

// The fake machine in `tmp`: the network above in tmp/state, where the fake
// tools find it through MIRAKON_FAKE_STATE (set here, also for the script
// runners started later), the app's data folder tmp/data, and tmp/core, a
// stand-in core that keeps its state there too. False when a step fails.
inline bool SetUpFakeMachine(const fakes::TempDir& tmp) {
  const std::string state = tmp.Sub("state");
  return ::setenv("MIRAKON_FAKE_STATE", state.c_str(), 1) == 0 && ::chmod(tmp.path().c_str(), 0755) == 0 &&
         files::MakeDirs(state + "/dns") && files::MakeDirs(tmp.Sub("data"), 0755) &&
         files::Write(state + "/order", kOrder) &&
         files::Write(tmp.Sub("core"),
                      "#!/bin/sh\nMIRAKON_STANDIN_DIR=" + ShellQuote(state) + " exec " +
                          ShellQuote(MIRAKON_STANDIN_CORE) + " \"$@\"\n",
                      0755);
}

// The endpoints of the app's checks, answering as an open network does.
inline bool StartChecks(fakes::CollectorServer& checks) {
  checks.SetHandler([](const fakes::RecordedRequest& req) {
    fakes::CollectorReply r;
    r.status = req.target.ends_with("/generate_204") ? 204 : 200;
    return r;
  });
  return static_cast<bool>(checks.Start());
}

}  // namespace mirakon::bench
