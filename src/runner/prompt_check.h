// Thread safety: any thread. One health loop sleeps, takes and serves; any
// number of callers ask at once. The lock is never held while a caller's
// wait is woken or the clock is called.
//
// Cycles of the health loop asked for out of turn: a caller (the shell,
// after a wake or a change of network) asks the loop for one cycle now and
// waits for its result. The loop runs it on its own task, between its own
// cycles, so the two never overlap, and one cycle serves every caller that
// asked before it began.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "runner/health.h"

namespace mirakon::runner {

class PromptChecks {
 public:
  PromptChecks() = default;
  PromptChecks(const PromptChecks&) = delete;
  PromptChecks& operator=(const PromptChecks&) = delete;

  // ---- The caller's side ----

  // Blocks until a cycle that began after this call has been applied, and
  // returns its result; nullopt when that cycle was skipped or dropped (a
  // state other than connected or degraded, a process that ended) or the
  // loop has ended. The wait is for the loop, not for time: the loop wakes
  // at once and a cycle is bounded by the checks' time-outs.
  std::optional<Health> Ask() EXCLUDES(mu_);

  // ---- The loop's side ----

  // Sleeps on `clock` until `deadline`, until `stop` fires or until a caller
  // asks (also one that asked before the sleep began). Returns false once
  // `stop` has fired.
  bool Sleep(Clock& clock, MonoTime deadline, StopSignal& stop) EXCLUDES(mu_);
  // Takes the callers that asked so far for the cycle about to begin;
  // returns whether there were any.
  bool Take() EXCLUDES(mu_);
  // Hands the result of that cycle (nullopt: skipped or dropped) to the
  // callers taken for it.
  void Serve(const std::optional<Health>& result) EXCLUDES(mu_);
  // The loop has ended: every caller, waiting or still to come, gets
  // nullopt.
  void Close() EXCLUDES(mu_);

  // Blocks (in real time, at most `limit`) until `n` asks wait for a cycle
  // not yet begun. Returns false on time-out.
  bool AwaitAskedForTesting(std::size_t n, std::chrono::milliseconds limit) EXCLUDES(mu_);

 private:
  struct Request {
    bool done = false;
    std::optional<Health> result;
  };

  Mutex mu_;
  CondVar cv_;
  bool closed_ GUARDED_BY(mu_) = false;
  std::vector<std::shared_ptr<Request>> asked_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<Request>> taken_ GUARDED_BY(mu_);
  // The signal the loop sleeps on while it sleeps; an ask fires it.
  std::shared_ptr<StopSignal> sleeping_ GUARDED_BY(mu_);
};

}  // namespace mirakon::runner
