// Picks the sleep and network watcher for the system this program was built
// for. Each variant needs its system's own interfaces (sd-bus and netlink,
// the configuration store), so only one of them is built on a host.

#include "platform/network_events.h"

#include <cstdio>
#include <utility>

#include "platform/network_events_host.h"

namespace mirakon::platform {

std::unique_ptr<NetworkEvents> NewHostNetworkEvents(NetworkEventsLog log) {
  if (!log) {
    log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  }
#if defined(__APPLE__)
  return NewMacNetworkEvents(std::move(log));
#else
  return NewLinuxNetworkEvents(std::move(log));
#endif
}

}  // namespace mirakon::platform
