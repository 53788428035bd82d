/*
 * Checks Runner's state, hook and report plumbing. SetState stores the state, then calls the hook
 * set by SetOnState once per call. Health starts unset, and Report forwards to the optional
 * reporter sink. The hook runs without the runner's lock held, so it may call back into the
 * runner. Concurrent SetState calls each reach it exactly once.
 */
#include "runner/runner.h"

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/recording_report_sink.h"

namespace mirakon::runner {
namespace {

TEST(RunnerTest, NewRunnerIsStopped) {
  Runner r({});
  EXPECT_EQ(r.State(), State::kStopped);
  EXPECT_EQ(r.Health().at, TimePoint{});
}

TEST(RunnerTest, EverySetStateCallsTheHookEvenWithoutChange) {
  Runner r({});
  std::vector<std::pair<State, std::string>> seen;
  r.SetOnState([&](State s, const std::string& text) { seen.emplace_back(s, text); });
  // The hook fires even when neither the state nor the text changes.
  r.SetState(State::kStarting, "starting");
  r.SetState(State::kStarting, "checking");
  r.SetState(State::kStarting, "checking");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], std::make_pair(State::kStarting, std::string("checking")));
  EXPECT_EQ(seen[2], std::make_pair(State::kStarting, std::string("checking")));
}

TEST(RunnerTest, HookMayCallBackIntoTheRunner) {
  Runner r({});
  State seen_inside = State::kStopped;
  std::string status_inside;
  r.SetOnState([&](State s, const std::string& text) {
    seen_inside = r.State();  // would deadlock if mu_ were still held
    status_inside = r.StatusText(s, text);
    // A setter is called from inside the hook as well as getters, so both kinds must work there.
    r.SetMode("global");
  });
  r.SetState(State::kDegraded, "国外网站打不开");
  EXPECT_EQ(seen_inside, State::kDegraded);
  EXPECT_EQ(status_inside, "▲ 连接异常：国外网站打不开");
  EXPECT_EQ(r.Mode(), "global");
}

TEST(RunnerTest, ReportGoesToTheSinkWhenThereIsOne) {
  Runner without({});
  // Without a reporter in the options, Report does nothing.
  without.Report("crash", "nobody listens");  // does nothing, does not fail

  auto sink = std::make_shared<fakes::RecordingReportSink>();
  Runner with({.reporter = sink});
  with.Report("other", "start core: boom");
  auto reports = sink->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, "other");
  EXPECT_EQ(reports[0].detail, "start core: boom");
}

TEST(RunnerTest, StateChangesFromManyThreadsReachTheHookOncePerCall) {
  Runner r({});
  std::atomic<int> calls{0};
  r.SetOnState([&](State, const std::string&) { calls.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&r, t] {
      for (int i = 0; i < 250; ++i) {
        r.SetState(t % 2 == 0 ? State::kConnected : State::kDegraded, "x");
        (void)r.State();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads make 250 calls each. The counter is atomic because the hook runs on the calling
  // threads.
  EXPECT_EQ(calls.load(), 1000);
  const State last = r.State();
  // The final state depends on which thread ran last, so either value is accepted.
  EXPECT_TRUE(last == State::kConnected || last == State::kDegraded);
}

}  // namespace
}  // namespace mirakon::runner
