// Thread safety: Start and Stop on the owner's thread (Stop joins the
// watcher); the handler runs on the watcher's own threads, never on the
// caller's, and must be safe to call from any thread; HasDefaultRoute on
// any thread.
//
// What the shell hears of the machine's sleep and network: the machine woke
// up, and the default route changed (another network, a lost or regained
// link). Linux hears logind's PrepareForSleep on the system bus and the
// kernel's route notifications on a netlink socket; macOS the system's wake
// notification and the configuration store's network change (an Apple-only
// file, built only there). A source that cannot be opened costs only its
// events: the failure is logged once and the app goes on without them.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace mirakon::platform {

enum class NetworkEvent {
  kWoke,                 // the machine has resumed from sleep
  kDefaultRouteChanged,  // a default route was added, removed or replaced
};

class NetworkEvents {
 public:
  using Handler = std::function<void(NetworkEvent event)>;

  virtual ~NetworkEvents() = default;

  // Starts watching on a thread of this object; returns at once (opening a
  // source may wait on the bus, and the caller is the UI thread). Events
  // go to `handler` until Stop. REQUIRES: not started yet.
  virtual void Start(Handler handler) = 0;
  // Ends the watching and joins its thread; no event is delivered once it
  // returns. Safe to call twice, and without Start.
  virtual void Stop() = 0;

  // Whether the system has a usable default route now.
  virtual bool HasDefaultRoute() = 0;
};

// Where a source's one failure goes; the default writes one line to
// standard error.
using NetworkEventsLog = std::function<void(const std::string& line)>;

// The variant for the system this program was built for.
std::unique_ptr<NetworkEvents> NewHostNetworkEvents(NetworkEventsLog log = nullptr);

}  // namespace mirakon::platform
