#include "runner/prompt_check.h"

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/bounded_wait.h"
#include "fakes/fake_clock.h"

namespace mirakon::runner {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

Health WithLatency(int64_t ms) {
  Health h;
  h.core = true;
  h.foreign = true;
  h.latency_ms = ms;
  return h;
}

// The test plays the loop; each asker runs on a thread of its own.
class PromptChecksTest : public ::testing::Test {
 protected:
  // Sleeps as the loop does, with a deadline no test reaches: it returns
  // only for an ask or the stop.
  bool LoopSleep() { return checks_.Sleep(clock_, clock_.MonoNow() + hours(1), stop_); }

  fakes::FakeClock clock_;
  StopSignal stop_;
  PromptChecks checks_;
};

TEST_F(PromptChecksTest, AsksBeforeACycleShareItAndLaterOnesWaitForTheNext) {
  std::optional<Health> a, b, c;
  std::thread ask_a([&] { a = checks_.Ask(); });
  std::thread ask_b([&] { b = checks_.Ask(); });
  ASSERT_TRUE(checks_.AwaitAskedForTesting(2, fakes::kWaitLimit));
  ASSERT_TRUE(LoopSleep());  // returns at once: asks are waiting
  ASSERT_TRUE(checks_.Take());
  // An ask that comes once the cycle has begun is not served by it.
  std::thread ask_c([&] { c = checks_.Ask(); });
  ASSERT_TRUE(checks_.AwaitAskedForTesting(1, fakes::kWaitLimit));
  checks_.Serve(WithLatency(1));
  fakes::JoinWithin(ask_a, "first ask");
  fakes::JoinWithin(ask_b, "second ask");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->latency_ms, 1);
  EXPECT_EQ(b->latency_ms, 1);

  ASSERT_TRUE(LoopSleep());
  ASSERT_TRUE(checks_.Take());
  checks_.Serve(WithLatency(2));
  fakes::JoinWithin(ask_c, "late ask");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->latency_ms, 2);
  EXPECT_FALSE(checks_.Take());  // nothing left for a third cycle
}

TEST_F(PromptChecksTest, AnAskWakesTheSleepingLoop) {
  std::optional<Health> a;
  bool woke = false;
  std::thread loop([&] { woke = LoopSleep(); });
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  std::thread ask([&] { a = checks_.Ask(); });
  fakes::JoinWithin(loop, "loop's sleep");  // no time passed
  EXPECT_TRUE(woke);
  ASSERT_TRUE(checks_.Take());
  checks_.Serve(WithLatency(3));
  fakes::JoinWithin(ask, "ask");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->latency_ms, 3);
}

TEST_F(PromptChecksTest, SleepEndsAtItsDeadlineOrTheStop) {
  std::thread loop([&] {
    EXPECT_TRUE(checks_.Sleep(clock_, clock_.MonoNow() + seconds(60), stop_));
    EXPECT_FALSE(checks_.Take());  // the deadline, not an ask
    EXPECT_FALSE(checks_.Sleep(clock_, clock_.MonoNow() + seconds(60), stop_));
  });
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(seconds(60));
  ASSERT_TRUE(clock_.AwaitSleepCalls(2));
  stop_.Stop();
  fakes::JoinWithin(loop, "loop");
  // Already stopped: returns false without sleeping.
  EXPECT_FALSE(LoopSleep());
}

TEST_F(PromptChecksTest, CloseAnswersWaitingAndLaterAsksWithNothing) {
  std::optional<Health> taken = WithLatency(7), queued = WithLatency(7);
  std::thread first([&] { taken = checks_.Ask(); });
  ASSERT_TRUE(LoopSleep());
  ASSERT_TRUE(checks_.Take());
  std::thread second([&] { queued = checks_.Ask(); });
  checks_.Close();
  fakes::JoinWithin(first, "ask taken for a cycle");
  fakes::JoinWithin(second, "ask still queued");
  EXPECT_EQ(taken, std::nullopt);
  EXPECT_EQ(queued, std::nullopt);
  fakes::RunWithin([&] { EXPECT_EQ(checks_.Ask(), std::nullopt); }, "ask after close");
}

TEST_F(PromptChecksTest, ASkippedCycleAnswersNothing) {
  std::optional<Health> a = WithLatency(7);
  std::thread ask([&] { a = checks_.Ask(); });
  ASSERT_TRUE(LoopSleep());
  ASSERT_TRUE(checks_.Take());
  checks_.Serve(std::nullopt);
  fakes::JoinWithin(ask, "ask");
  EXPECT_EQ(a, std::nullopt);
}

}  // namespace
}  // namespace mirakon::runner
