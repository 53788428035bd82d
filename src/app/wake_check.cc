#include "app/wake_check.h"

#include <utility>

namespace mirakon::app {
namespace {

bool Live(runner::State s) {
  return s == runner::State::kConnected || s == runner::State::kDegraded;
}

}  // namespace

WakeCheck::WakeCheck(WakeCheckOptions options)
    : options_(std::move(options)), clock_(*options_.clock) {}

WakeCheck::~WakeCheck() {
  Close();
  Join();
}

void WakeCheck::Start() {
  tasks_.Run([this] { Run(); });
}

void WakeCheck::OnEvent(platform::NetworkEvent) {
  // Asked before the lock: the connection takes its own.
  if (!Live(options_.state())) return;
  const MonoTime now = clock_.MonoNow();
  MutexLock lock(mu_);
  pending_ = true;
  last_change_ = now;
  cv_.NotifyAll();
}

void WakeCheck::Close() {
  {
    MutexLock lock(mu_);
    closed_ = true;
    cv_.NotifyAll();
  }
  stop_.Stop();
}

void WakeCheck::Join() { tasks_.JoinAll(); }

bool WakeCheck::closed() const {
  MutexLock lock(mu_);
  return closed_;
}

bool WakeCheck::Settle(MonoTime since) {
  for (;;) {
    // A change during the sleep moves the end; the sleep is not cut short
    // for it, the next turn just sleeps on.
    if (!clock_.SleepUntil(since + kNetworkSettle, &stop_)) return false;
    {
      MutexLock lock(mu_);
      if (closed_) return false;
      if (last_change_ != since) {
        since = last_change_;
        continue;
      }
    }
    if (options_.has_default_route()) return true;
    // No network yet: the route that comes back is itself a change.
    MutexLock lock(mu_);
    while (!closed_ && last_change_ == since) cv_.Wait(mu_);
    if (closed_) return false;
    since = last_change_;
  }
}

void WakeCheck::Run() {
  for (;;) {
    MonoTime since;
    {
      MutexLock lock(mu_);
      while (!closed_ && !pending_) cv_.Wait(mu_);
      if (closed_) return;
      since = last_change_;
    }
    if (!Settle(since)) return;
    {
      // Events from here on ask for another round after this one.
      MutexLock lock(mu_);
      pending_ = false;
    }
    if (!Live(options_.state())) continue;
    const std::optional<runner::Health> health = options_.check();
    if (closed()) return;
    // Only a server unreachable through the core calls for a new core; a
    // network that fails on its own is no fault of the connection.
    if (health && !health->core && Live(options_.state())) options_.reconnect();
  }
}

}  // namespace mirakon::app
