/*
 * Tests the bypass-list watcher with a fake clock, serving one scripted reading per simulated
 * second. The tests check which readings it reconnects after, and that it ends once its life has
 * run out.
 */
#include "app/bypass_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "fakes/fake_clock.h"

namespace mirakon::app {
namespace {

// Feeds the watcher one scripted reading per second and returns the
// readings (counted from 0, the one at the start) after which it
// reconnected.
std::vector<int> ReconnectsFor(const std::vector<std::string>& readings) {
  fakes::FakeClock clock;
  StopSignal stop;
  Mutex mu;
  int read = 0;
  std::vector<int> reconnects;
  std::thread watcher([&] {
    WatchBypassList({
        .clock = &clock,
        .stop = &stop,
        .read =
            [&] {
              MutexLock lock(mu);
              // read counts the calls. Past the end of the script, the last reading repeats, so
              // the watcher never reads beyond it.
              size_t i = static_cast<size_t>(read++);
              return readings[std::min(i, readings.size() - 1)];
            },
        .reconnect =
            [&] {
              MutexLock lock(mu);
              // read was already incremented when the triggering reading was served, so read - 1
              // is that reading's index.
              reconnects.push_back(read - 1);
            },
    });
  });
  // The watcher reads and then sleeps. For i = 1 the test only waits for its first sleep; each
  // later step advances one second and waits for one more sleep call. When step i returns, reading
  // i has been served.
  for (size_t i = 1; i < readings.size(); ++i) {
    const int calls = clock.sleep_calls();
    if (i > 1) clock.Advance(std::chrono::seconds(1));
    EXPECT_TRUE(clock.AwaitSleepCalls(i > 1 ? calls + 1 : 1));
  }
  stop.Stop();
  watcher.join();
  MutexLock lock(mu);
  return reconnects;
}

TEST(WatchBypassListTest, ActsOnTheFourthEqualReadingOfAChange) {
  struct Case {
    const char* name;
    std::vector<std::string> readings;
    std::vector<int> reconnects;
  };
  // In "one change" the new list first appears at reading 2, so its fourth equal reading is 5. In
  // "back to the applied list", b becomes the applied list at 4, so the return to a counts as a
  // new change and is acted on at 8.
  const Case kCases[] = {
      {"unchanged", {"a", "a", "a", "a", "a", "a"}, {}},
      {"one change", {"a", "a", "a\nb", "a\nb", "a\nb", "a\nb", "a\nb", "a\nb"}, {5}},
      {"undone after two readings", {"a", "b", "b", "a", "a", "a", "a", "a"}, {}},
      {"two changes, each acted on once",
       {"a", "b", "b", "b", "b", "b", "c", "c", "c", "c", "c"},
       {4, 9}},
      {"back to the applied list after acting",
       {"a", "b", "b", "b", "b", "a", "a", "a", "a"},
       {4, 8}},
      {"flapping never settles", {"a", "b", "c", "b", "c", "b", "c", "b"}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReconnectsFor(c.readings), c.reconnects);
  }
}

TEST(WatchBypassListTest, EndsAfterItsLife) {
  fakes::FakeClock clock;
  int reads = 0;
  std::thread watcher([&] {
    // The read function returns "0" twice and "1" after that. The change is read only twice before
    // the three-second life ends, which is too few to act on, so no reconnect may happen.
    WatchBypassList({
        .clock = &clock,
        .read = [&] { return std::to_string(reads++ < 2 ? 0 : 1); },
        .reconnect = [] { ADD_FAILURE() << "no reconnect after the end"; },
        .life = std::chrono::seconds(3),
    });
  });
  ASSERT_TRUE(clock.AwaitSleepCalls(1));
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(clock.AwaitSleepCalls(2));
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(clock.AwaitSleepCalls(3));
  // At the end time itself the watcher stops before its fourth reading.
  clock.Advance(std::chrono::seconds(1));
  watcher.join();
  EXPECT_EQ(reads, 3 + 1);  // the applied reading and three in the loop
}

}  // namespace
}  // namespace mirakon::app
