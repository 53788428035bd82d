// Thread safety: as NetworkEvents (network_events.h); the free functions
// are pure.
//
// The Linux watcher: logind's PrepareForSleep(false) on the system bus (the
// bus sd_bus_open_system finds, which honours DBUS_SYSTEM_BUS_ADDRESS) and
// the kernel's route notifications on a netlink socket. Built on Linux
// only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/mutex.h"
#include "platform/network_events.h"

namespace mirakon::platform {

// Whether the route tables in the text of /proc/net/route and
// /proc/net/ipv6_route hold a default route that is up and not a reject
// route on an interface other than loopback.
bool DefaultRouteIn(std::string_view ipv4_table, std::string_view ipv6_table);

// Whether a batch of rtnetlink messages as the kernel sends them adds or
// removes a default route of the main table. Malformed or truncated
// messages end the walk; what came before them still counts.
bool DefaultRouteChangeIn(const unsigned char* data, std::size_t len);

class LinuxNetworkEvents final : public NetworkEvents {
 public:
  struct Options {
    NetworkEventsLog log;                // REQUIRES: set
    std::string proc_net = "/proc/net";  // where the route tables are read
  };

  explicit LinuxNetworkEvents(Options options);
  // Stops, as Stop does.
  ~LinuxNetworkEvents() override;

  void Start(Handler handler) override;
  void Stop() override;
  bool HasDefaultRoute() override;

  // Blocks (at most `limit`) until both sources are open or have failed,
  // so a test knows no event sent after it is missed. Returns false on
  // time-out.
  bool WaitReadyForTesting(std::chrono::milliseconds limit);

 private:
  void Run();

  const Options options_;
  Handler handler_;
  // The watcher's wake-up pipe: a byte written ends its poll.
  int wake_read_ = -1;
  int wake_write_ = -1;
  StopSignal ready_;
  std::thread thread_;
};

}  // namespace mirakon::platform
