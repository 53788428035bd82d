/*
 * Implements the one-shot StopSignal and the real clock. Stop sets the flag once, wakes the
 * condition-variable waiters, then calls each subscribed waker outside the lock. SleepUntil with a
 * signal waits on that signal's condition variable until the deadline.
 */
#include "base/clock.h"

#include <thread>
#include <vector>

namespace mirakon {

void StopSignal::Stop() {
  std::vector<std::function<void()>> wakers;
  {
    MutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    cv_.NotifyAll();
    // The wakers are copied under the lock so they can run after it is released; a Subscription
    // destroyed meanwhile erases its list entry without touching the copy.
    wakers.assign(wakers_.begin(), wakers_.end());
  }
  for (auto& wake : wakers) wake();
}

bool StopSignal::IsStopped() const {
  MutexLock lock(mu_);
  return stopped_;
}

bool StopSignal::WaitUntil(MonoTime deadline) {
  MutexLock lock(mu_);
  while (!stopped_) {
    // A time-out ends the loop; a wake without a time-out checks the flag again.
    if (!cv_.WaitUntil(mu_, deadline)) break;
  }
  return stopped_;
}

StopSignal::Subscription StopSignal::OnStop(std::function<void()> wake) {
  MutexLock lock(mu_);
  wakers_.push_back(std::move(wake));
  return Subscription(this, std::prev(wakers_.end()));
}

StopSignal::Subscription::~Subscription() {
  if (signal_ == nullptr) return;
  MutexLock lock(signal_->mu_);
  signal_->wakers_.erase(it_);
}

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }
  MonoTime MonoNow() override { return std::chrono::steady_clock::now(); }
  bool SleepUntil(MonoTime t, StopSignal* stop) override {
    if (stop == nullptr) {
      std::this_thread::sleep_until(t);
      return true;
    }
    return !stop->WaitUntil(t);
  }
};

}  // namespace

Clock& RealClock() {
  static SystemClock* clock = new SystemClock();  // never destroyed: used by threads at exit
  return *clock;
}

}  // namespace mirakon
