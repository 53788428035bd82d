/*
 * The bounded waits are implemented here. Latch pairs a flag guarded by a mutex with a condition
 * variable. JoinWithin hands the real join to a helper thread that opens a Latch when it is done,
 * so the caller waits at most kWaitLimit. RunWithin starts a thread and passes it to JoinWithin.
 */
#include "fakes/bounded_wait.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace mirakon::fakes {

void Latch::Open() {
  MutexLock lock(mu_);
  open_ = true;
  cv_.NotifyAll();
}

bool Latch::IsOpen() const {
  MutexLock lock(mu_);
  return open_;
}

bool Latch::Wait(std::string_view what) {
  // The deadline is fixed before the loop, so spurious wake-ups recheck the flag without extending
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  MutexLock lock(mu_);
  while (!open_) {
    if (!cv_.WaitUntil(mu_, deadline)) {
      ADD_FAILURE() << "waited " << kWaitLimit.count() << " s in vain for " << what;
      return false;
    }
  }
  return true;
}

void JoinWithin(std::thread& t, std::string_view what) {
  Latch ended;
  std::thread joiner([&] {
    t.join();
    ended.Open();
  });
  if (!ended.Wait(what)) {
    std::fprintf(stderr, "%s did not end within %lld s; stopping the test program\n",
                 std::string(what).c_str(), static_cast<long long>(kWaitLimit.count()));
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no destructors, so the joinable t and joiner are never destroyed; stdio is
    // flushed by hand first because _Exit does not do it.
    std::_Exit(1);
  }
  joiner.join();
}

void RunWithin(const std::function<void()>& fn, std::string_view what) {
  std::thread t(fn);
  JoinWithin(t, what);
}

}  // namespace mirakon::fakes
