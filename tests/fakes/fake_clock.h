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
  // How many times SleepUntil has been entered since the clock was made.
  // Advancing and then awaiting one more call tells a test that a periodic
  // task has woken, done its round and gone back to sleep.
  int sleep_calls() EXCLUDES(mu_);
  // Blocks (in real time, at most 10 s, then fails the test) until
  // sleep_calls() reaches n. Returns false on time-out.
  bool AwaitSleepCalls(int n) EXCLUDES(mu_);

 private:
  Mutex mu_;
  CondVar cv_;
  TimePoint now_ GUARDED_BY(mu_);
  MonoTime mono_ GUARDED_BY(mu_);
  int sleepers_ GUARDED_BY(mu_) = 0;
  int sleep_calls_ GUARDED_BY(mu_) = 0;
};

}  // namespace mirakon::fakes
