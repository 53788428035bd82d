// Thread safety: any thread.
//
// Waits in real time that end a test instead of hanging it: a regression
// that loses a wake-up or deadlocks fails with a message naming what was
// awaited after kWaitLimit, not after the run's own time-out.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "base/mutex.h"

namespace mirakon::fakes {

inline constexpr std::chrono::seconds kWaitLimit{10};

// A one-shot event between threads.
class Latch {
 public:
  void Open() EXCLUDES(mu_);
  bool IsOpen() const EXCLUDES(mu_);
  // True once opened. After kWaitLimit it fails the test, naming `what`, and
  // returns false.
  bool Wait(std::string_view what) EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  CondVar cv_;
  bool open_ GUARDED_BY(mu_) = false;
};

// Joins `t` when it ends within kWaitLimit. Otherwise fails the test naming
// `what` and ends the test program at once: a thread that never ends cannot
// be joined, and the run must not hang on it.
void JoinWithin(std::thread& t, std::string_view what);

// Runs `fn` on a thread of its own and joins it as JoinWithin does: for calls
// that must return (at once, or without deadlocking) whatever else blocks.
void RunWithin(const std::function<void()>& fn, std::string_view what);

}  // namespace mirakon::fakes
