// Thread safety: any thread.
//
// Time comes from an injected Clock so that time-driven behaviour (spacing,
// retries, pollers) can be tested by advancing a fake clock instead of
// sleeping. StopSignal is a one-shot signal any number of tasks may wait on.
#pragma once

#include <chrono>

#include "base/mutex.h"

namespace mirakon {

using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::system_clock::duration;

class StopSignal {
 public:
  void Stop() EXCLUDES(mu_);
  bool IsStopped() const EXCLUDES(mu_);
  // Blocks until stopped or until the wall-clock deadline passes.
  // Returns true when stopped.
  bool WaitUntil(TimePoint deadline) EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  CondVar cv_;
  bool stopped_ GUARDED_BY(mu_) = false;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Sleeps until `t` or until `stop` (may be null) fires. Returns false when
  // stopped before `t`.
  virtual bool SleepUntil(TimePoint t, StopSignal* stop) = 0;
  bool SleepFor(Duration d, StopSignal* stop) { return SleepUntil(Now() + d, stop); }
};

// The process's wall clock. The returned object lives forever.
Clock& RealClock();

}  // namespace mirakon
