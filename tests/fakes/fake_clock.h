// Thread safety: any thread.
//
// A clock that only moves when a test says so. Sleepers wake when Advance
// carries the time past their deadline or their StopSignal fires.
#pragma once

#include "base/clock.h"

namespace mirakon::fakes {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1700000000)));

  TimePoint Now() override EXCLUDES(mu_);
  bool SleepUntil(TimePoint t, StopSignal* stop) override EXCLUDES(mu_);

  void Advance(Duration d) EXCLUDES(mu_);
  void Set(TimePoint t) EXCLUDES(mu_);
  // Blocks (in real time) until at least n threads are inside SleepUntil, so
  // a test can advance time knowing the background task is waiting.
  void AwaitSleepers(int n) EXCLUDES(mu_);
  int sleepers() EXCLUDES(mu_);

 private:
  Mutex mu_;
  CondVar cv_;
  TimePoint now_ GUARDED_BY(mu_);
  int sleepers_ GUARDED_BY(mu_) = 0;
};

}  // namespace mirakon::fakes
