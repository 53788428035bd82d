/*
 * Starts commands without waiting for them and reaps them later. Each public call moves the whole
 * list out of running_ under mu_. It then reaps the processes that have ended and starts new ones
 * without holding the lock, and finally appends the list back.
 */
#include "platform/opener.h"

#include <algorithm>
#include <utility>

namespace mirakon::platform {

void Opener::Start(std::string_view name, std::vector<std::string> args,
                   const std::optional<std::string>& search_path) {
  // Processes are started and reaped outside the lock; the lock only guards
  // the list.
  std::vector<std::unique_ptr<Process>> procs = Take();
  // Ended commands are reaped only when Start or Running is called; nothing reaps them in between.
  Sweep(procs);
  std::optional<std::string> path =
      LookPath(name, search_path ? *search_path : SearchPathFromEnvironment());
  if (path) {
    Command cmd = MakeCommand(*path, std::move(args));
    cmd.discard_output = true;
    if (auto proc = Process::Start(std::move(cmd))) procs.push_back(std::move(*proc));
  }
  Keep(std::move(procs));
}

std::size_t Opener::Running() {
  std::vector<std::unique_ptr<Process>> procs = Take();
  Sweep(procs);
  std::size_t n = procs.size();
  Keep(std::move(procs));
  return n;
}

void Opener::Sweep(std::vector<std::unique_ptr<Process>>& procs) {
  std::erase_if(procs, [](const std::unique_ptr<Process>& p) { return p->TryWait().has_value(); });
}

std::vector<std::unique_ptr<Process>> Opener::Take() {
  MutexLock lock(mu_);
  return std::exchange(running_, {});
}

void Opener::Keep(std::vector<std::unique_ptr<Process>> procs) {
  MutexLock lock(mu_);
  // Keep appends rather than replaces, so processes that another thread put back in the meantime
  // are not lost.
  for (auto& p : procs) running_.push_back(std::move(p));
}

}  // namespace mirakon::platform
