#include "app/wake_check.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "fakes/bounded_wait.h"
#include "fakes/fake_clock.h"

namespace mirakon::app {
namespace {

using platform::NetworkEvent;
using runner::State;
using std::chrono::milliseconds;
using std::chrono::seconds;

runner::Health HealthOf(bool core, bool foreign) {
  runner::Health h;
  h.core = core;
  h.foreign = foreign;
  h.cn = true;
  h.latency_ms = foreign ? 30 : -1;
  return h;
}

// The connection and the network as the wake check sees them; every check
// and reconnect is counted, and a check can be held until the test lets go.
class WakeCheckTest : public ::testing::Test {
 protected:
  WakeCheckTest() {
    wake_.emplace(WakeCheckOptions{
        .clock = &clock_,
        .state = [this] { return ReadState(); },
        .has_default_route = [this] { return AskRoute(); },
        .check = [this] { return Check(); },
        .reconnect =
            [this] {
              MutexLock lock(mu_);
              ++f_.reconnects;
            },
    });
    wake_->Start();
  }
  ~WakeCheckTest() override { wake_.reset(); }

  struct Fixture {
    State state = State::kConnected;
    bool route = true;
    std::optional<runner::Health> result = HealthOf(true, true);
    // The state the check leaves behind (as applying its result does).
    std::optional<State> after_check;
    bool hold = false;  // the next check waits for Release
    int checks = 0;
    int running = 0;
    int most_running = 0;
    int reconnects = 0;
    int route_asks = 0;
    // State reads since the last check ended.
    int reads_after_check = 0;
  };

  State ReadState() {
    MutexLock lock(mu_);
    ++f_.reads_after_check;
    cv_.NotifyAll();
    return f_.state;
  }

  template <class T>
  T Get(T Fixture::*field) {
    MutexLock lock(mu_);
    return f_.*field;
  }
  template <class F>
  void Set(F&& change) {
    MutexLock lock(mu_);
    change(f_);
  }

  bool AskRoute() {
    MutexLock lock(mu_);
    ++f_.route_asks;
    cv_.NotifyAll();
    return f_.route;
  }

  // Waits until the wake check has asked `n` times whether a default route
  // exists.
  bool AwaitRouteAsks(int n) {
    const auto deadline = std::chrono::steady_clock::now() + fakes::kWaitLimit;
    MutexLock lock(mu_);
    while (f_.route_asks < n) {
      if (!cv_.WaitUntil(mu_, deadline)) return false;
    }
    return true;
  }

  std::optional<runner::Health> Check() {
    bool hold = false;
    // This check's outcome is fixed when it begins: the test may set up the
    // next one as soon as it sees this one begin.
    std::optional<runner::Health> result;
    std::optional<State> after;
    {
      MutexLock lock(mu_);
      ++f_.checks;
      f_.most_running = std::max(f_.most_running, ++f_.running);
      hold = std::exchange(f_.hold, false);
      result = f_.result;
      after = f_.after_check;
      // Only the wake check reads the state until it has decided.
      f_.reads_after_check = 0;
      cv_.NotifyAll();
    }
    if (hold) {
      holding_.Open();
      release_.Wait("release of the held check");
    }
    MutexLock lock(mu_);
    --f_.running;
    if (after) f_.state = *after;
    f_.reads_after_check = 0;
    cv_.NotifyAll();
    return result;
  }

  // Waits until `n` checks have begun.
  bool AwaitChecks(int n) {
    const auto deadline = std::chrono::steady_clock::now() + fakes::kWaitLimit;
    MutexLock lock(mu_);
    while (f_.checks < n) {
      if (!cv_.WaitUntil(mu_, deadline)) return false;
    }
    return true;
  }

  // Waits until the wake check has asked for the state after a check.
  bool AwaitStateReadAfterCheck() {
    const auto deadline = std::chrono::steady_clock::now() + fakes::kWaitLimit;
    MutexLock lock(mu_);
    while (f_.reads_after_check < 1) {
      if (!cv_.WaitUntil(mu_, deadline)) return false;
    }
    return true;
  }

  fakes::FakeClock clock_;
  Mutex mu_;
  CondVar cv_;
  Fixture f_ GUARDED_BY(mu_);
  fakes::Latch holding_, release_;
  std::optional<WakeCheck> wake_;
};

TEST_F(WakeCheckTest, ChecksOnceTwoSecondsAfterTheLastChange) {
  // Each step advances the clock, then sends an event or not. When a step
  // reaches the end of the settling time while a later change came, the
  // wake check must sleep again instead of checking; the check comes
  // `quiet_ms` after the last step.
  struct Step {
    int advance_ms;
    bool event;
    bool sleeps_again;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int quiet_ms;
  };
  const Case kCases[] = {
      {"one wake", {{0, true, false}}, 2000},
      {"wake, then the route comes back",
       {{0, true, false}, {1500, true, false}, {500, false, true}},
       1500},
      {"a flapping link",
       {{0, true, false},
        {500, true, false},
        {500, true, false},
        {900, true, false},
        {100, false, true},  // 2.0 s: last change at 1.9 s
        {1500, true, false},
        {400, false, true}},  // 3.9 s: last change at 3.5 s
       1600},
  };
  int checks = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int sleeps = clock_.sleep_calls();
    bool settling = false;
    for (const Step& step : c.steps) {
      clock_.Advance(milliseconds(step.advance_ms));
      if (step.sleeps_again) {
        ASSERT_TRUE(clock_.AwaitSleepCalls(++sleeps));
      }
      if (step.event) {
        wake_->OnEvent(settling ? NetworkEvent::kDefaultRouteChanged : NetworkEvent::kWoke);
        // The first event starts the settling sleep; later ones only move
        // its end.
        if (!settling) {
          ASSERT_TRUE(clock_.AwaitSleepCalls(++sleeps));
        }
        settling = true;
      }
    }
    // 1 ms short of the quiet time: the wake check still sleeps, unchecked.
    clock_.Advance(milliseconds(c.quiet_ms - 1));
    EXPECT_EQ(Get(&Fixture::checks), checks);
    EXPECT_EQ(clock_.sleep_calls(), sleeps);
    clock_.Advance(milliseconds(1));
    ASSERT_TRUE(AwaitChecks(++checks));
  }
  EXPECT_EQ(Get(&Fixture::reconnects), 0);  // every check passed
}

TEST_F(WakeCheckTest, WaitsForADefaultRouteBeforeTheCheck) {
  Set([](Fixture& f) { f.route = false; });
  wake_->OnEvent(NetworkEvent::kWoke);
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(seconds(2));
  // Quiet, but no network: no check, however long it stays so. Asked first,
  // so the route set below is a change the check has to wait out.
  ASSERT_TRUE(AwaitRouteAsks(1));
  clock_.Advance(seconds(30));
  EXPECT_EQ(Get(&Fixture::checks), 0);

  // The route comes back: a change of its own, settled 2 s later.
  Set([](Fixture& f) { f.route = true; });
  wake_->OnEvent(NetworkEvent::kDefaultRouteChanged);
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(milliseconds(1999));
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  EXPECT_EQ(Get(&Fixture::checks), 0);
  clock_.Advance(milliseconds(1));
  ASSERT_TRUE(AwaitChecks(1));
}

TEST_F(WakeCheckTest, EventsCountOnlyWhileConnectedOrDegraded) {
  struct Case {
    State state;
    bool checked;
  };
  const Case kCases[] = {
      {State::kStopped, false},
      {State::kStarting, false},
      {State::kConnected, true},
      {State::kDegraded, true},
  };
  int checks = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    Set([&](Fixture& f) { f.state = c.state; });
    wake_->OnEvent(NetworkEvent::kWoke);
    wake_->OnEvent(NetworkEvent::kDefaultRouteChanged);
    if (c.checked) {
      ASSERT_TRUE(clock_.AwaitSleepers(1));
      ++checks;
    }
    clock_.Advance(seconds(2));
    if (c.checked) {
      ASSERT_TRUE(AwaitChecks(checks));
    }
    EXPECT_EQ(clock_.sleepers(), 0);  // nothing left settling
    EXPECT_EQ(Get(&Fixture::checks), checks);
  }
}

TEST_F(WakeCheckTest, OneCheckAtATimeAndOneMoreRoundForEventsDuringIt) {
  Set([](Fixture& f) { f.hold = true; });
  wake_->OnEvent(NetworkEvent::kWoke);
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(seconds(2));
  ASSERT_TRUE(holding_.Wait("the first check"));

  // A flapping link while the check runs (changes at +0, +0.3 ... +1.2 s,
  // released at +1.5 s): queued, not a second check.
  for (int i = 0; i < 5; ++i) {
    wake_->OnEvent(NetworkEvent::kDefaultRouteChanged);
    clock_.Advance(milliseconds(300));
  }
  EXPECT_EQ(Get(&Fixture::checks), 1);
  release_.Open();

  // One more round, settled 2 s after the last change: 0.3 s of it passed
  // during the check.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(milliseconds(1699));
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  EXPECT_EQ(Get(&Fixture::checks), 1);
  clock_.Advance(milliseconds(1));
  ASSERT_TRUE(AwaitChecks(2));
  clock_.Advance(seconds(10));
  EXPECT_EQ(Get(&Fixture::checks), 2);
  EXPECT_EQ(Get(&Fixture::most_running), 1);
}

TEST_F(WakeCheckTest, ReconnectsOnceOnlyWhenTheCoreCheckFailed) {
  struct Case {
    const char* name;
    std::optional<runner::Health> result;
    State after_check;
    int reconnects;
  };
  const Case kCases[] = {
      {"server unreachable through the core", HealthOf(false, true), State::kDegraded, 1},
      {"nothing reachable at all", HealthOf(false, false), State::kDegraded, 1},
      {"only the foreign site fails", HealthOf(true, false), State::kDegraded, 0},
      {"healthy", HealthOf(true, true), State::kConnected, 0},
      {"no check ran", std::nullopt, State::kConnected, 0},
      {"the user disconnected meanwhile", HealthOf(false, true), State::kStopped, 0},
  };
  int checks = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Set([&](Fixture& f) {
      f.state = State::kConnected;
      f.result = c.result;
      f.after_check = c.after_check;
      f.reconnects = 0;
    });
    wake_->OnEvent(NetworkEvent::kWoke);
    ASSERT_TRUE(clock_.AwaitSleepers(1));
    clock_.Advance(seconds(2));
    ASSERT_TRUE(AwaitChecks(++checks));
    if (c.after_check == State::kStopped) {
      // Back to connected (for the next round) only once the decision has
      // seen the stop.
      ASSERT_TRUE(AwaitStateReadAfterCheck());
      Set([](Fixture& f) { f.state = State::kConnected; });
    }
    // A next round: its check begins only after this round's reconnect, on
    // the same task.
    Set([](Fixture& f) {
      f.result.reset();
      f.after_check.reset();
    });
    wake_->OnEvent(NetworkEvent::kWoke);
    ASSERT_TRUE(clock_.AwaitSleepers(1));
    clock_.Advance(seconds(2));
    ASSERT_TRUE(AwaitChecks(++checks));
    EXPECT_EQ(Get(&Fixture::reconnects), c.reconnects);
  }
}

TEST_F(WakeCheckTest, CloseEndsSettlingWithoutACheck) {
  wake_->OnEvent(NetworkEvent::kWoke);
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  wake_->Close();
  fakes::RunWithin([&] { wake_->Join(); }, "Join after Close");
  clock_.Advance(seconds(5));
  wake_->OnEvent(NetworkEvent::kWoke);
  clock_.Advance(seconds(5));
  EXPECT_EQ(Get(&Fixture::checks), 0);
}

}  // namespace
}  // namespace mirakon::app
