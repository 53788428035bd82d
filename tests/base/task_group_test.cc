/*
 * Checks that TaskGroup::JoinAll waits even for tasks started from inside running tasks, that Size
 * drops finished tasks, and that a group's destructor waits for its tasks.
 */
#include "base/task_group.h"

#include <atomic>

#include <gtest/gtest.h>

namespace mirakon {
namespace {

TEST(TaskGroupTest, JoinAllWaitsForTasksStartedByTasks) {
  std::atomic<int> ran{0};
  TaskGroup group;
  group.Run([&] {
    ++ran;
    group.Run([&] {
      ++ran;
      // Three levels deep: JoinAll must still be waiting when this innermost task is added.
      group.Run([&] { ++ran; });
    });
  });
  group.JoinAll();
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(group.Size(), 0u);
}

TEST(TaskGroupTest, FinishedTasksAreReapedByTheNextRun) {
  TaskGroup group;
  for (int i = 0; i < 50; ++i) {
    group.Run([] {});
  }
  group.JoinAll();
  std::atomic<bool> done{false};
  group.Run([&] { done = true; });
  // The fifty finished tasks are gone by now; at most the new task is still counted, and it may
  // already have finished.
  EXPECT_LE(group.Size(), 1u);
  group.JoinAll();
  EXPECT_TRUE(done.load());
}

TEST(TaskGroupTest, DestructorJoins) {
  std::atomic<int> ran{0};
  {
    TaskGroup group;
    for (int i = 0; i < 5; ++i) group.Run([&] { ++ran; });
  }
  // Only true if the destructor at the end of the block waited for all five tasks.
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace mirakon
