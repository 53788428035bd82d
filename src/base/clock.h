// Thread safety: any thread.
//
// Time comes from an injected Clock so that time-driven behaviour (spacing,
// retries, pollers) can be tested by advancing a fake clock instead of
// sleeping. Waits and intervals run on the monotonic clock, so setting the
// system clock back or forward never stalls or hurries them; the wall clock
// only stamps times. StopSignal is a one-shot signal any number of tasks may
// wait on.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <utility>

#include "base/mutex.h"

namespace mirakon {

// Wall-clock time: for time stamps only.
using TimePoint = std::chrono::system_clock::time_point;
// Monotonic time: for deadlines and intervals.
using MonoTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Stop() EXCLUDES(mu_);
  bool IsStopped() const EXCLUDES(mu_);
  // Blocks until stopped or until the monotonic deadline passes. Returns true
  // when stopped.
  bool WaitUntil(MonoTime deadline) EXCLUDES(mu_);

  // Calls `wake` (on the stopping thread, with no lock of the signal held)
  // when the signal stops, for as long as the returned object lives. A
  // waiter that sleeps on a condition of its own subscribes, then checks
  // IsStopped before sleeping, so no stop is missed. A wake already under way
  // when the Subscription goes away may still run: `wake` must only touch
  // what outlives the sleep (the clock, not the sleeper's stack).
  class Subscription {
   public:
    Subscription(Subscription&& other) noexcept
        : signal_(std::exchange(other.signal_, nullptr)), it_(other.it_) {}
    Subscription& operator=(Subscription&&) = delete;
    ~Subscription();

   private:
    friend class StopSignal;
    Subscription(StopSignal* signal, std::list<std::function<void()>>::iterator it)
        : signal_(signal), it_(it) {}
    StopSignal* signal_;
    std::list<std::function<void()>>::iterator it_;
  };
  [[nodiscard]] Subscription OnStop(std::function<void()> wake) EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  CondVar cv_;
  bool stopped_ GUARDED_BY(mu_) = false;
  std::list<std::function<void()>> wakers_ GUARDED_BY(mu_);
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall clock, for time stamps.
  virtual TimePoint Now() = 0;
  // The monotonic clock, for measuring intervals.
  virtual MonoTime MonoNow() = 0;
  // Sleeps until the monotonic time `t` or until `stop` (may be null) fires.
  // Returns false when stopped, also when `stop` had already fired.
  virtual bool SleepUntil(MonoTime t, StopSignal* stop) = 0;
  bool SleepFor(Duration d, StopSignal* stop) { return SleepUntil(MonoNow() + d, stop); }
};

// The process's clocks. The returned object lives forever.
Clock& RealClock();

}  // namespace mirakon
