#include "base/clock.h"

#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"

namespace mirakon {
namespace {

TEST(FakeClockTest, SleeperWakesOnAdvanceOrStop) {
  fakes::FakeClock clock;
  StopSignal stop;
  bool reached = false;
  std::thread t([&] { reached = clock.SleepFor(std::chrono::seconds(60), &stop); });
  clock.AwaitSleepers(1);
  clock.Advance(std::chrono::seconds(59));
  EXPECT_EQ(clock.sleepers(), 1);
  clock.Advance(std::chrono::seconds(1));
  t.join();
  EXPECT_TRUE(reached);

  std::thread u([&] { reached = clock.SleepFor(std::chrono::hours(1), &stop); });
  clock.AwaitSleepers(1);
  stop.Stop();
  u.join();
  EXPECT_FALSE(reached);
}

TEST(RealClockTest, StoppedSignalReturnsAtOnce) {
  StopSignal stop;
  stop.Stop();
  EXPECT_FALSE(RealClock().SleepFor(std::chrono::hours(1), &stop));
}

}  // namespace
}  // namespace mirakon
