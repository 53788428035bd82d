// Thread safety: Running's accessors may be called from any thread; each
// object has one owner that destroys it.
//
// Processes that tests start for real and that must not outlive the test,
// also when an assertion fails half-way.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "platform/process.h"

namespace mirakon::fakes {

// Kills `process` when the guard goes away: its whole group when it leads
// one (what it started may outlive it), else the process alone; then reaps
// it. Harmless when the process already ended.
class KillOnExit {
 public:
  explicit KillOnExit(platform::Process& process) : process_(process) {}
  ~KillOnExit();
  KillOnExit(const KillOnExit&) = delete;
  KillOnExit& operator=(const KillOnExit&) = delete;

 private:
  platform::Process& process_;
};

// A started process group: its output is drained on one thread, its end
// awaited on another. The destructor kills the whole group.
class Running {
 public:
  explicit Running(platform::Command cmd);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool ok() const { return proc_ != nullptr; }
  platform::Process& process() { return *proc_; }
  bool exited() EXCLUDES(mu_);
  // "<nil>", "exit status N", ... once exited().
  std::string exit_text() EXCLUDES(mu_);
  // True once the output has ended: every holder of the write end (the
  // group's processes) closed it, and all lines are in output().
  bool drained() EXCLUDES(mu_);
  // Every output line so far, each followed by LF.
  std::string output() EXCLUDES(mu_);
  std::vector<std::string> lines() EXCLUDES(mu_);

 private:
  std::unique_ptr<platform::Process> proc_;
  std::thread reader_;
  std::thread waiter_;
  Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
  std::string exit_text_ GUARDED_BY(mu_);
  bool exited_ GUARDED_BY(mu_) = false;
  bool drained_ GUARDED_BY(mu_) = false;
};

// Polls `done` every 20 ms until it holds or `limit` passes; false on time-out.
// For tests that wait on real processes.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace mirakon::fakes
