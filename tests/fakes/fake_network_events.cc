/*
 * Keeps one handler from Start until Stop clears it, plus a default-route flag the test sets,
 * which is true until changed. Start and Stop log before taking mu_, so mu_ is never held while
 * the CallLog's own lock is taken.
 */
#include "fakes/fake_network_events.h"

#include <utility>

namespace mirakon::fakes {

void FakeNetworkEvents::Start(Handler handler) {
  log_.Add("events start");
  MutexLock lock(mu_);
  handler_ = std::move(handler);
}

void FakeNetworkEvents::Stop() {
  log_.Add("events stop");
  MutexLock lock(mu_);
  handler_ = nullptr;
}

bool FakeNetworkEvents::HasDefaultRoute() {
  MutexLock lock(mu_);
  return route_;
}

bool FakeNetworkEvents::Send(platform::NetworkEvent event) {
  Handler handler;
  {
    MutexLock lock(mu_);
    // Copied so the handler runs unlocked and may call Stop or HasDefaultRoute.
    handler = handler_;
  }
  if (!handler) return false;
  handler(event);
  return true;
}

void FakeNetworkEvents::set_default_route(bool present) {
  MutexLock lock(mu_);
  route_ = present;
}

}  // namespace mirakon::fakes
