/*
 * Each task runs on its own thread and sets a shared atomic flag when it ends. Run reaps flagged
 * threads under the lock and joins them after releasing it. JoinAll drains the list one batch at a
 * time.
 */
#include "base/task_group.h"

#include <utility>

namespace mirakon {

TaskGroup::~TaskGroup() { JoinAll(); }

void TaskGroup::Run(std::function<void()> task) {
  std::vector<Task> finished;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([task = std::move(task), done] {
    task();
    done->store(true);
  });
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
    tasks_.push_back({std::move(thread), std::move(done)});
  }
  // Joined outside the lock: a finished task may still be unwinding.
  for (auto& t : finished) t.thread.join();
}

void TaskGroup::JoinAll() {
  for (;;) {
    std::vector<Task> batch;
    {
      MutexLock lock(mu_);
      if (tasks_.empty()) return;
      // Swapping the list out lets running tasks call Run without blocking on the lock. The loop
      // repeats to catch any tasks they added meanwhile.
      batch.swap(tasks_);
    }
    for (auto& t : batch) t.thread.join();
  }
}

std::size_t TaskGroup::Size() const {
  MutexLock lock(mu_);
  return tasks_.size();
}

}  // namespace mirakon
