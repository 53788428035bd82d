/*
 * FakeClock is a Clock moved only by hand. Now and MonoNow return fields that change only in
 * Advance and Set. SleepUntil blocks on one condition variable until monotonic time reaches its
 * target or its StopSignal is stopped. Every change to the times or to the sleeper counts notifies
 * that variable, which is how AwaitSleepers and AwaitSleepCalls see sleepers arrive and leave.
 * Monotonic time starts at one hour.
 */
#include "fakes/fake_clock.h"

#include <optional>

#include <gtest/gtest.h>

namespace mirakon::fakes {

FakeClock::FakeClock(TimePoint start) : now_(start), mono_(std::chrono::hours(1)) {}

TimePoint FakeClock::Now() {
  MutexLock lock(mu_);
  return now_;
}

MonoTime FakeClock::MonoNow() {
  MutexLock lock(mu_);
  return mono_;
}

// sub is declared before the lock, so it is destroyed after mu_ is released. Its callback also
// takes mu_.
bool FakeClock::SleepUntil(MonoTime t, StopSignal* stop) {
  // The signal knows nothing of this clock: it wakes the sleeper through a
  // subscription, as it wakes the real clock's sleepers through its own
  // condition.
  std::optional<StopSignal::Subscription> sub;
  if (stop != nullptr) {
    sub.emplace(stop->OnStop([this] {
      MutexLock lock(mu_);
      cv_.NotifyAll();
    }));
  }
  MutexLock lock(mu_);
  ++sleepers_;
  ++sleep_calls_;
  // The notify lets AwaitSleepers and AwaitSleepCalls see the new counts.
  cv_.NotifyAll();
  bool reached = true;
  for (;;) {
    // The stop signal is checked before the time, so a stopped signal returns false even when the
    // target has already been reached.
    if (stop != nullptr && stop->IsStopped()) {
      reached = false;
      break;
    }
    if (mono_ >= t) break;
    cv_.Wait(mu_);
  }
  --sleepers_;
  cv_.NotifyAll();
  return reached;
}

void FakeClock::Advance(Duration d) {
  MutexLock lock(mu_);
  now_ += std::chrono::duration_cast<TimePoint::duration>(d);
  // A negative d moves only the wall clock. Advance(-5 s) sets now_ back 5 s and leaves mono_ as
  // it was.
  if (d > Duration::zero()) mono_ += d;
  cv_.NotifyAll();
}

void FakeClock::Set(TimePoint t) {
  MutexLock lock(mu_);
  now_ = t;
  // Sleepers are woken but go back to sleep, since only mono_ decides their deadline.
  cv_.NotifyAll();
}

bool FakeClock::AwaitSleepers(int n) {
  // The deadline is in real steady time, not this clock's, so the wait ends even though the fake
  // time never moves.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MutexLock lock(mu_);
  while (sleepers_ < n) {
    if (!cv_.WaitUntil(mu_, deadline)) {
      ADD_FAILURE() << "timed out waiting for " << n << " sleepers; " << sleepers_ << " asleep";
      return false;
    }
  }
  return true;
}

int FakeClock::sleep_calls() {
  MutexLock lock(mu_);
  return sleep_calls_;
}

bool FakeClock::AwaitSleepCalls(int n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MutexLock lock(mu_);
  while (sleep_calls_ < n) {
    if (!cv_.WaitUntil(mu_, deadline)) {
      ADD_FAILURE() << "timed out waiting for sleep call " << n << "; " << sleep_calls_ << " made";
      return false;
    }
  }
  return true;
}

int FakeClock::sleepers() {
  MutexLock lock(mu_);
  return sleepers_;
}

}  // namespace mirakon::fakes
