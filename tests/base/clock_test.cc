/*
 * Tests the fake and real clocks' SleepFor, which returns true when the deadline is reached and
 * false when the StopSignal has stopped it. The fake clock's time moves only on Advance. Each
 * fake-clock test therefore waits with AwaitSleepers until the sleeping thread is blocked before
 * advancing. It then joins the thread through a bounded wait, so a missed wake-up fails the test
 * instead of hanging it.
 */
#include "base/clock.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/bounded_wait.h"
#include "fakes/fake_clock.h"

namespace mirakon {
namespace {

TEST(FakeClockTest, SleeperWakesOnAdvanceOrStop) {
  fakes::FakeClock clock;
  StopSignal stop;
  bool reached = false;
  std::thread t([&] { reached = clock.SleepFor(std::chrono::seconds(60), &stop); });
  // Waiting for the sleeper first makes its 60 s deadline count from before the advances; a thread
  // that began sleeping after them would still need the full minute.
  clock.AwaitSleepers(1);
  clock.Advance(std::chrono::seconds(59));
  // After 59 of the 60 s the sleeper is still blocked.
  EXPECT_EQ(clock.sleepers(), 1);
  clock.Advance(std::chrono::seconds(1));
  fakes::JoinWithin(t, "a sleeper whose deadline passed");
  EXPECT_TRUE(reached);

  std::thread u([&] { reached = clock.SleepFor(std::chrono::hours(1), &stop); });
  clock.AwaitSleepers(1);
  stop.Stop();
  fakes::JoinWithin(u, "a sleeper whose signal stopped");
  EXPECT_FALSE(reached);
}

TEST(FakeClockTest, StoppedSignalWinsOverAPassedDeadline) {
  fakes::FakeClock clock;
  StopSignal stop;
  stop.Stop();
  // The real clock answers "stopped" even for a deadline already past.
  EXPECT_FALSE(clock.SleepFor(std::chrono::seconds(0), &stop));
  EXPECT_FALSE(RealClock().SleepFor(std::chrono::seconds(0), &stop));
}

TEST(FakeClockTest, SettingTheWallClockBackLeavesSleepersAlone) {
  fakes::FakeClock clock;
  StopSignal stop;
  bool reached = false;
  std::thread t([&] { reached = clock.SleepFor(std::chrono::seconds(60), &stop); });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  const TimePoint before = clock.Now();
  // A day back and then 60 s forward still wakes the sleeper, although Now is then a day short of
  // its deadline: the sleep counts the time advanced, not the clock reading.
  clock.Advance(-std::chrono::hours(24));
  EXPECT_EQ(clock.Now(), before - std::chrono::hours(24));
  EXPECT_EQ(clock.sleepers(), 1);
  clock.Advance(std::chrono::seconds(60));
  fakes::JoinWithin(t, "a sleeper whose deadline passed");
  EXPECT_TRUE(reached);
}

TEST(RealClockTest, StoppedSignalReturnsAtOnce) {
  StopSignal stop;
  stop.Stop();
  EXPECT_FALSE(RealClock().SleepFor(std::chrono::hours(1), &stop));
}

TEST(RealClockTest, StopWakesASleeperOnAnotherThread) {
  StopSignal stop;
  fakes::Latch returned;
  bool reached = true;
  std::thread t([&] {
    reached = RealClock().SleepFor(std::chrono::hours(1), &stop);
    returned.Open();
  });
  // The sleeper is (very likely) asleep by now; either way Stop must end it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.Stop();
  // Bounded: a missing wake-up fails here instead of hanging for the hour.
  ASSERT_TRUE(returned.Wait("a stopped sleeper to wake")) << "a stopped sleeper did not wake";
  t.join();
  EXPECT_FALSE(reached);
}

}  // namespace
}  // namespace mirakon
