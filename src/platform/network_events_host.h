// Thread safety: see network_events.h.
//
// The variants behind NewHostNetworkEvents; each is built only on its own
// system, so only the factory names them.
#pragma once

#include <memory>

#include "platform/network_events.h"

namespace mirakon::platform {

// network_events_linux.cc: logind on the system bus, netlink route
// notifications, /proc/net for the route table.
std::unique_ptr<NetworkEvents> NewLinuxNetworkEvents(NetworkEventsLog log);
// network_events_mac.mm: the workspace's wake notification and the
// configuration store's IPv4/IPv6 global state.
std::unique_ptr<NetworkEvents> NewMacNetworkEvents(NetworkEventsLog log);

}  // namespace mirakon::platform
