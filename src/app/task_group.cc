/*
 * Runs tasks on threads it owns, each paired with a done flag that its thread sets after the task
 * returns. Run reaps flagged threads on each call, and JoinAll drains the list until it stays
 * empty.
 */
#include "app/task_group.h"

#include <utility>

namespace mirakon::app {

TaskGroup::~TaskGroup() { JoinAll(); }

void TaskGroup::Run(std::function<void()> task) {
  std::vector<Task> finished;
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    MutexLock lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    // The flag is shared, so the list entry can read it while the thread runs.
    tasks_.push_back({std::thread([task = std::move(task), done] {
                        task();
                        done->store(true);
                      }),
                      done});
  }
  // Joined without the lock: a finished thread may still be returning.
  for (auto& t : finished) t.thread.join();
}

void TaskGroup::JoinAll() {
  for (;;) {
    std::vector<Task> tasks;
    {
      MutexLock lock(mu_);
      if (tasks_.empty()) return;
      // Swapping empties the list under the lock, so tasks may call Run during the joins; the
      // outer loop then collects those.
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t.thread.join();
  }
}

}  // namespace mirakon::app
