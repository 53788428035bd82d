#include "runner/prompt_check.h"

#include <utility>

namespace mirakon::runner {

std::optional<Health> PromptChecks::Ask() {
  auto request = std::make_shared<Request>();
  std::shared_ptr<StopSignal> wake;
  {
    MutexLock lock(mu_);
    if (closed_) return std::nullopt;
    asked_.push_back(request);
    cv_.NotifyAll();
    wake = sleeping_;
  }
  // Fired outside the lock: the clock's sleeper takes its own.
  if (wake != nullptr) wake->Stop();
  MutexLock lock(mu_);
  while (!request->done) cv_.Wait(mu_);
  return request->result;
}

bool PromptChecks::Sleep(Clock& clock, MonoTime deadline, StopSignal& stop) {
  // One signal for both reasons to wake: the loop's end and an ask. The
  // subscription only touches the shared signal, which outlives the sleep.
  auto wake = std::make_shared<StopSignal>();
  StopSignal::Subscription on_stop = stop.OnStop([wake] { wake->Stop(); });
  {
    MutexLock lock(mu_);
    if (!asked_.empty()) return !stop.IsStopped();
    sleeping_ = wake;
  }
  if (stop.IsStopped()) wake->Stop();
  (void)clock.SleepUntil(deadline, wake.get());
  {
    MutexLock lock(mu_);
    sleeping_.reset();
  }
  return !stop.IsStopped();
}

bool PromptChecks::Take() {
  MutexLock lock(mu_);
  taken_.insert(taken_.end(), asked_.begin(), asked_.end());
  asked_.clear();
  return !taken_.empty();
}

void PromptChecks::Serve(const std::optional<Health>& result) {
  MutexLock lock(mu_);
  for (auto& r : taken_) {
    r->result = result;
    r->done = true;
  }
  taken_.clear();
  cv_.NotifyAll();
}

void PromptChecks::Close() {
  MutexLock lock(mu_);
  closed_ = true;
  for (auto* list : {&asked_, &taken_}) {
    for (auto& r : *list) r->done = true;
    list->clear();
  }
  cv_.NotifyAll();
}

bool PromptChecks::AwaitAskedForTesting(std::size_t n, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock lock(mu_);
  while (asked_.size() < n) {
    if (!cv_.WaitUntil(mu_, deadline)) return false;
  }
  return true;
}

}  // namespace mirakon::runner
