// Thread safety: any thread, except that JoinAll and the destructor must not
// run on one of the group's own tasks.
//
// The tasks the menu actions start (connect, reconnect, disconnect, the
// bypass-list watcher), with one owner that joins them: nothing is ever
// detached.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace mirakon::app {

class TaskGroup {
 public:
  TaskGroup() = default;
  // Joins every task.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a new thread. Finished tasks are joined first, so a
  // long-lived group does not collect dead threads.
  void Run(std::function<void()> task) EXCLUDES(mu_);

  // Blocks until every task has finished, also tasks started by tasks while
  // it waits.
  void JoinAll() EXCLUDES(mu_);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Mutex mu_;
  std::vector<Task> tasks_ GUARDED_BY(mu_);
};

}  // namespace mirakon::app
