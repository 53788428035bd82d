#include "fakes/fake_clock.h"

namespace mirakon::fakes {

FakeClock::FakeClock(TimePoint start) : now_(start) {}

TimePoint FakeClock::Now() {
  MutexLock lock(mu_);
  return now_;
}

bool FakeClock::SleepUntil(TimePoint t, StopSignal* stop) {
  MutexLock lock(mu_);
  ++sleepers_;
  cv_.NotifyAll();
  bool reached = true;
  while (now_ < t) {
    if (stop != nullptr && stop->IsStopped()) {
      reached = false;
      break;
    }
    // A StopSignal does not know about this clock, so look at it again every
    // millisecond of real time; Advance wakes sleepers at once.
    cv_.WaitUntil(mu_, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
  }
  --sleepers_;
  cv_.NotifyAll();
  return reached;
}

void FakeClock::Advance(Duration d) {
  MutexLock lock(mu_);
  now_ += d;
  cv_.NotifyAll();
}

void FakeClock::Set(TimePoint t) {
  MutexLock lock(mu_);
  now_ = t;
  cv_.NotifyAll();
}

void FakeClock::AwaitSleepers(int n) {
  MutexLock lock(mu_);
  while (sleepers_ < n) cv_.Wait(mu_);
}

int FakeClock::sleepers() {
  MutexLock lock(mu_);
  return sleepers_;
}

}  // namespace mirakon::fakes
