#include "base/clock.h"

#include <thread>

namespace mirakon {

void StopSignal::Stop() {
  MutexLock lock(mu_);
  stopped_ = true;
  cv_.NotifyAll();
}

bool StopSignal::IsStopped() const {
  MutexLock lock(mu_);
  return stopped_;
}

bool StopSignal::WaitUntil(TimePoint deadline) {
  MutexLock lock(mu_);
  while (!stopped_) {
    if (!cv_.WaitUntil(mu_, deadline)) break;
  }
  return stopped_;
}

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }
  bool SleepUntil(TimePoint t, StopSignal* stop) override {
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
