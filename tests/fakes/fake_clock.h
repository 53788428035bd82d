// Thread safety: any thread.
//
// A clock that only moves when a test says so. Sleepers wake when Advance
// carries the monotonic time past their deadline or their StopSignal fires,
// exactly as the real clock's sleepers do.
#pragma once

#include "base/clock.h"

namespace mirakon::fakes {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1700000000)));

  TimePoint Now() override EXCLUDES(mu_);
  MonoTime MonoNow() override EXCLUDES(mu_);
  bool SleepUntil(MonoTime t, StopSignal* stop) override EXCLUDES(mu_);

  // Moves both clocks forward by `d`. A negative `d` sets only the wall clock
  // back, as a user changing the system time does: monotonic time never runs
  // backwards.
  void Advance(Duration d) EXCLUDES(mu_);
  // Sets the wall clock alone.
  void Set(TimePoint t) EXCLUDES(mu_);
  // Blocks (in real time, at most 10 s, then fails the test) until at least n
  // threads are inside SleepUntil, so a test can advance time knowing the
  // background task is waiting. Returns false on time-out.
  bool AwaitSleepers(int n) EXCLUDES(mu_);
  int sleepers() EXCLUDES(mu_);

 private:
  Mutex mu_;
  CondVar cv_;
  TimePoint now_ GUARDED_BY(mu_);
  MonoTime mono_ GUARDED_BY(mu_);
  int sleepers_ GUARDED_BY(mu_) = 0;
};

}  // namespace mirakon::fakes
