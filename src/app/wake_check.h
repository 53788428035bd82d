// Thread safety: OnEvent from any thread (the network watcher's); Start,
// Close and Join on the owner's thread. The hooks are called on this
// object's own task, with no lock of it held.
//
// A connection that survives sleep and a change of network: after the
// machine wakes or the default route changes while connected or degraded,
// waits until the network has settled (a default route exists and nothing
// changed for two seconds), then has one health check run at once instead
// of at the end of the health loop's wait. When that check cannot reach
// the server through the core, reconnects once, as the user's reconnect
// does. One task does all of it, so a burst of events (a flapping Wi-Fi)
// never has two checks under way; events while a check runs ask for one
// more round once it is done. Events in other states are ignored.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "platform/network_events.h"
#include "runner/health.h"
#include "runner/state.h"

namespace mirakon::app {

// How long the network must stay unchanged before the check.
inline constexpr std::chrono::seconds kNetworkSettle{2};

struct WakeCheckOptions {
  // REQUIRES: all set; each callable from this object's task.
  Clock* clock = nullptr;
  // The connection's state.
  std::function<runner::State()> state;
  // Whether the system has a default route now.
  std::function<bool()> has_default_route;
  // One health check now, through the connection's usual way of applying
  // a result; nullopt when none ran or its result was dropped.
  std::function<std::optional<runner::Health>()> check;
  // Stop, then Start, as the user's reconnect does.
  std::function<void()> reconnect;
};

class WakeCheck {
 public:
  explicit WakeCheck(WakeCheckOptions options);
  // Closes and joins.
  ~WakeCheck();
  WakeCheck(const WakeCheck&) = delete;
  WakeCheck& operator=(const WakeCheck&) = delete;

  // Starts the task. REQUIRES: not started, not closed.
  void Start() EXCLUDES(mu_);

  // A wake or a route change. Kept only while connected or degraded; each
  // one moves the end of the settling time.
  void OnEvent(platform::NetworkEvent event) EXCLUDES(mu_);

  // From now on no check and no reconnect starts; returns at once. A check
  // under way ends with the connection's stop.
  void Close() EXCLUDES(mu_);
  // Waits for the task to end. REQUIRES: Close called.
  void Join();

 private:
  void Run() EXCLUDES(mu_);
  // Waits until the network has settled after the change at `since`;
  // false once closed.
  bool Settle(MonoTime since) EXCLUDES(mu_);
  bool closed() const EXCLUDES(mu_);

  const WakeCheckOptions options_;
  Clock& clock_;

  mutable Mutex mu_;
  CondVar cv_;
  // An event came that no check has answered yet.
  bool pending_ GUARDED_BY(mu_) = false;
  // When the last kept event came.
  MonoTime last_change_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  // Fired by Close: ends the settling sleep.
  StopSignal stop_;
  // Last member: joined before the rest goes away.
  TaskGroup tasks_;
};

}  // namespace mirakon::app
