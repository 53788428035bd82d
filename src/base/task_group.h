// Thread safety: any thread, except that JoinAll and the destructor must not
// run on one of the group's own tasks.
//
// Background tasks with one owner that joins them, so nothing is ever
// detached: the runner's exit watchers, output readers, restarts and health
// loops, and the menu's connect and watcher tasks.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace mirakon {

class TaskGroup {
 public:
  TaskGroup() = default;
  // Joins every task.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a new thread. Tasks that have finished are joined first,
  // so a long-lived group does not collect dead threads.
  void Run(std::function<void()> task) EXCLUDES(mu_);

  // Blocks until every task has finished, also tasks started by tasks while
  // it waits.
  void JoinAll() EXCLUDES(mu_);

  // The tasks started and not yet joined.
  std::size_t Size() const EXCLUDES(mu_);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable Mutex mu_;
  std::vector<Task> tasks_ GUARDED_BY(mu_);
};

}  // namespace mirakon
