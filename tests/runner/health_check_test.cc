/*
 * Unit tests of HealthChecker and of Runner's handling of health results, using a fake HTTP client
 * and a fake clock. ProbeAll sends its GETs in a fixed order: core through the authenticated
 * loopback proxy, then foreign, then the mainland portal, and the mainland check only when the
 * portal fails. It folds the answers into a Health with flags, latency and a "; "-joined error
 * list. Runner::ApplyHealth turns each Health into a state, status text and reports. HealthLoop
 * waits by state before each cycle, and CheckNow runs one cycle out of turn, taking turns with the
 * loop's own cycle.
 */
#include "runner/health_check.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "fakes/bounded_wait.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_http_client.h"
#include "fakes/recording_report_sink.h"
#include "runner/runner.h"

namespace mirakon::runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each check has its own host, so the fake handler tells the checks apart by URL alone.
const ProbeUrls kUrls{.core = "http://core.test/generate_204",
                      .foreign = "http://foreign.test/generate_204",
                      .cn_portal = "http://portal.test/",
                      .cn_check = "http://cncheck.test/generate_204"};

const CoreEndpoints kCore{.port = 41234, .user = "r0123456789ab", .pass = "p", .clash = 41235,
                          .secret = "s"};

// Answers each check endpoint with its own status (0: a transport error),
// and lets the foreign request take `foreign_ms` of fake time.
struct Answers {
  int core = 204;
  int foreign = 204;
  int portal = 200;
  int cn_check = 204;
  // This time is spent on the fake clock inside the foreign request, and that is where the cases
  // below get latency_ms from.
  Duration foreign_time = milliseconds(0);
};

// Builds a Health directly for the ApplyHealth tests. latency_ms is -1 whenever foreign fails,
// matching ProbeAll's results below. `at` is fixed so a stored result differs from a never-applied
// one, whose `at` is TimePoint{}.
Health HealthOf(bool core, bool foreign, bool cn, int64_t latency = 42,
                std::string errors = "") {
  Health h;
  h.core = core;
  h.foreign = foreign;
  h.cn = cn;
  h.latency_ms = foreign ? latency : -1;
  h.at = TimePoint(seconds(1700000000));
  h.errors = std::move(errors);
  return h;
}

class HealthCheckTest : public ::testing::Test {
 protected:
  void Answer(Answers a) {
    // A URL that matches none of the four checks keeps status 0 and so gets a transport error.
    http_.SetHandler([this, a](const net::HttpRequest& req) -> Result<net::HttpResponse> {
      int status = 0;
      if (req.url == kUrls.core) status = a.core;
      if (req.url == kUrls.foreign) {
        clock_.Advance(a.foreign_time);
        status = a.foreign;
      }
      if (req.url == kUrls.cn_portal) status = a.portal;
      if (req.url == kUrls.cn_check) status = a.cn_check;
      // The error text has the "GET <url>: ..." form that the expected error strings below quote
      // verbatim.
      if (status == 0) return Error("GET " + req.url + ": connection refused");
      net::HttpResponse resp;
      resp.status = status;
      resp.url = req.url;
      return resp;
    });
  }

  HealthChecker Checker() {
    return HealthChecker({.http = &http_, .clock = &clock_, .urls = kUrls,
                          .timeout = milliseconds(1234)});
  }

  // No data dir or core binary is given. These tests drive ApplyHealth, HealthLoop and CheckNow
  // directly and never launch a core.
  Runner::Options RunnerOptions() {
    return {.reporter = sink_, .clock = &clock_, .http = &http_, .probe_urls = kUrls};
  }

  fakes::FakeClock clock_;
  fakes::FakeHttpClient http_;
  std::shared_ptr<fakes::RecordingReportSink> sink_ =
      std::make_shared<fakes::RecordingReportSink>();
};

TEST_F(HealthCheckTest, DefaultEndpointsArePlainHttpAtTheFixedPaths) {
  ProbeUrls u = DefaultProbeUrls();
  for (const auto* url : {&u.core, &u.foreign, &u.cn_check}) {
    EXPECT_TRUE(url->starts_with("http://")) << *url;
    EXPECT_TRUE(url->ends_with("/generate_204")) << *url;
  }
  EXPECT_TRUE(u.cn_portal.starts_with("http://"));
  EXPECT_TRUE(u.cn_portal.ends_with(".com/")) << u.cn_portal;
  // The core and foreign checks must use distinct URLs.
  EXPECT_NE(u.core, u.foreign);
}

TEST_F(HealthCheckTest, RequestsInOrderOnlyTheFirstThroughTheCore) {
  // A failing portal forces the fourth request. cn is still true because the check endpoint
  // answered 204. The portal's error stays in errors, yet Reason stays empty.
  Answer({.portal = 0});
  Health h = Checker().ProbeAll(kCore);
  auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].url, kUrls.core);
  EXPECT_EQ(reqs[1].url, kUrls.foreign);
  EXPECT_EQ(reqs[2].url, kUrls.cn_portal);
  EXPECT_EQ(reqs[3].url, kUrls.cn_check);
  ASSERT_TRUE(reqs[0].proxy.has_value());
  EXPECT_EQ(reqs[0].proxy->address, "http://127.0.0.1:41234");
  EXPECT_EQ(reqs[0].proxy->user, "r0123456789ab");
  EXPECT_EQ(reqs[0].proxy->password, "p");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.timeout, milliseconds(1234));
    // The checks only need a status, so no request asks for the body.
    EXPECT_FALSE(r.read_body);
    EXPECT_TRUE(r.body.empty());
  }
  // Every request after the first goes out without a proxy.
  for (std::size_t i = 1; i < reqs.size(); ++i) EXPECT_FALSE(reqs[i].proxy.has_value());
  EXPECT_TRUE(h.cn);
  EXPECT_EQ(h.errors, "cn: GET http://portal.test/: connection refused");
  EXPECT_EQ(h.Reason(), "");
}

TEST_F(HealthCheckTest, CycleResults) {
  struct Case {
    const char* name;
    Answers answers;
    bool core, foreign, cn;
    int64_t latency;
    std::string errors;
    std::size_t requests;
  };
  // Case 1: 85999 µs of foreign time truncates to 85 ms, and the portal's 200 means only 3
  // requests. Case 4: statuses below 400, 302 and 399 here, count as success.
  const Case kCases[] = {
      {"all good, portal answers: the check endpoint is not asked",
       {.foreign_time = std::chrono::microseconds(85999)}, true, true, true, 85, "", 3},
      {"all four fail, in order core, foreign, cn, cn",
       {.core = 0, .foreign = 503, .portal = 404, .cn_check = 0}, false, false, false, -1,
       "core: GET http://core.test/generate_204: connection refused; foreign: status 503; "
       "cn: status 404; cn: GET http://cncheck.test/generate_204: connection refused",
       4},
      {"core fails, foreign answers in 0 ms", {.core = 407}, false, true, true, 0,
       "core: status 407", 3},
      {"redirect status below 400 is success", {.core = 302, .portal = 399}, true, true, true, 0,
       "", 3},
      {"both mainland checks fail", {.portal = 500, .cn_check = 0}, true, true, false, 0,
       "cn: status 500; cn: GET http://cncheck.test/generate_204: connection refused", 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = http_.RequestCount();
    const TimePoint began = clock_.Now();
    Answer(c.answers);
    Health h = Checker().ProbeAll(kCore);
    EXPECT_EQ(h.core, c.core);
    EXPECT_EQ(h.foreign, c.foreign);
    EXPECT_EQ(h.cn, c.cn);
    EXPECT_EQ(h.latency_ms, c.latency);
    EXPECT_EQ(h.errors, c.errors);
    // `at` is the clock reading when the cycle began. In case 1 the clock moves during the foreign
    // request, yet `at` still equals began.
    EXPECT_EQ(h.at, began);
    EXPECT_EQ(http_.RequestCount() - before, c.requests);
  }
}

TEST_F(HealthCheckTest, ProbeUsesTheLatestStartsEndpoints) {
  Runner r(RunnerOptions());
  http_.SetStatus(204);
  EXPECT_TRUE(r.Probe("http://x.test/"));
  ASSERT_EQ(http_.RequestCount(), 1u);
  ASSERT_TRUE(http_.Requests()[0].proxy.has_value());
  EXPECT_EQ(http_.Requests()[0].proxy->address, "http://127.0.0.1:0");
  http_.SetStatus(404);
  Status st = r.Probe("http://x.test/");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "status 404");
}

// ---- applyHealth ----

struct Step {
  Health h;
  // at_start selects the report detail prefix: "start probe failed: " when true, "health probe
  // failed: " when false.
  bool at_start;
  State state;
  std::string text;
  // The report this step adds; empty type: none.
  std::string report_type;
  std::string report_detail;
};

// A report is added when a cycle's reason is non-empty and differs from the last cycle's reason. A
// fully healthy cycle in between makes the same reason count as new again. A healthy cycle with a
// failing mainland check stays kConnected but still carries its own reason and report.
TEST_F(HealthCheckTest, ApplyHealthStatesAndReports) {
  const Health all_fail = HealthOf(false, false, false, -1, "core: a; foreign: b; cn: c; cn: d");
  const Health no_foreign = HealthOf(true, false, true, -1, "foreign: x");
  const Health no_cn = HealthOf(true, true, false, 30, "cn: p; cn: q");
  const Health good = HealthOf(true, true, true, 30);
  const Health core_only_fails = HealthOf(false, true, true, 12, "core: y");

  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case kCases[] = {
      {"all fail at start: connect_fail once",
       {{all_fail, true, State::kDegraded, "连不上 VPN 服务器", "connect_fail",
         "start probe failed: core: a; foreign: b; cn: c; cn: d"},
        {all_fail, false, State::kDegraded, "连不上 VPN 服务器", "", ""}}},
      {"core fails, foreign answers: connect_fail",
       {{core_only_fails, false, State::kDegraded, "连不上 VPN 服务器", "connect_fail",
         "health probe failed: core: y"}}},
      {"foreign fails: routing_fail",
       {{no_foreign, false, State::kDegraded, "国外网站打不开", "routing_fail",
         "health probe failed: foreign: x"}}},
      {"healthy without mainland still reports a new reason",
       {{no_cn, false, State::kConnected, "connected, 国内网站打不开", "routing_fail",
         "health probe failed: cn: p; cn: q"},
        {no_cn, false, State::kConnected, "connected, 国内网站打不开", "", ""}}},
      {"degraded, healthy, degraded: two reports",
       {{no_foreign, false, State::kDegraded, "国外网站打不开", "routing_fail",
         "health probe failed: foreign: x"},
        {good, false, State::kConnected, "connected", "", ""},
        {no_foreign, false, State::kDegraded, "国外网站打不开", "routing_fail",
         "health probe failed: foreign: x"}}},
      {"a different reason is reported again",
       {{no_foreign, true, State::kDegraded, "国外网站打不开", "routing_fail",
         "start probe failed: foreign: x"},
        {all_fail, false, State::kDegraded, "连不上 VPN 服务器", "connect_fail",
         "health probe failed: core: a; foreign: b; cn: c; cn: d"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<fakes::RecordingReportSink>();
    Runner r({.reporter = sink, .clock = &clock_, .http = &http_, .probe_urls = kUrls});
    std::vector<std::pair<State, std::string>> hooked;
    std::vector<std::string> status_lines;
    r.SetOnState([&](State s, const std::string& text) {
      hooked.emplace_back(s, text);
      // StatusText is read inside the hook, which proves the stored latency and reason were
      // already updated when the hook fired.
      status_lines.push_back(r.StatusText(s, text));
    });
    std::vector<fakes::RecordedReport> want;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      // A null stop signal ties the result to no loop, so it is always applied.
      r.ApplyHealth(s.at_start, s.h, nullptr);
      EXPECT_EQ(r.State(), s.state);
      ASSERT_EQ(hooked.size(), i + 1);
      EXPECT_EQ(hooked.back(), std::make_pair(s.state, s.text));
      EXPECT_EQ(r.Health().errors, s.h.errors);
      if (!s.report_type.empty()) want.push_back({s.report_type, s.report_detail});
      auto got = sink->Reports();
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k].type, want[k].type);
        EXPECT_EQ(got[k].detail, want[k].detail);
      }
    }
    // The hook already saw this cycle's latency and reason.
    if (c.steps.back().h.Healthy() && !c.steps.back().h.cn) {
      // The expected status line is built from no_cn's latency_ms of 30 and its mainland reason.
      EXPECT_EQ(status_lines.back(), "● 已连接 · 智能分流 · 延迟 30 ms（国内网站打不开）");
    }
  }
}

// Only results where Healthy() is true trigger a flush. The second call has foreign false and adds
// none. The third has cn false but is still healthy, giving the second flush.
TEST_F(HealthCheckTest, EveryHealthyResultPushesQueuedReports) {
  Runner r(RunnerOptions());
  r.ApplyHealth(true, HealthOf(true, true, true), nullptr);
  EXPECT_TRUE(sink_->AwaitFlushes(1));
  r.ApplyHealth(false, HealthOf(true, false, true), nullptr);
  r.ApplyHealth(false, HealthOf(true, true, false), nullptr);
  EXPECT_TRUE(sink_->AwaitFlushes(2));
}

// With no reporter, state changes still happen, with nowhere to send reports.
TEST_F(HealthCheckTest, WithoutReporterStatesChangeAllTheSame) {
  Runner r({.clock = &clock_, .http = &http_, .probe_urls = kUrls});
  r.ApplyHealth(false, HealthOf(false, false, false), nullptr);
  EXPECT_EQ(r.State(), State::kDegraded);
  r.ApplyHealth(false, HealthOf(true, true, true), nullptr);
  EXPECT_EQ(r.State(), State::kConnected);
}

// The last reason is kept across SetState. The same foreign failure at the next start adds no
// second report, so the count stays at 1.
TEST_F(HealthCheckTest, LastReasonSurvivesStopAndStart) {
  Runner r(RunnerOptions());
  r.ApplyHealth(false, HealthOf(true, false, true), nullptr);
  r.SetState(State::kStopped, "disconnected");  // a Stop and a new Start
  r.SetState(State::kStarting, "starting");
  r.ApplyHealth(true, HealthOf(true, false, true), nullptr);
  EXPECT_EQ(sink_->Reports().size(), 1u);
}

// A result whose stop signal has already fired is dropped whole. It sets no state, calls no hook,
// stores no result and sends no report. The same result under a live signal is applied.
TEST_F(HealthCheckTest, LateResultOfAnEndedLoopIsDropped) {
  Runner r(RunnerOptions());
  int hooks = 0;
  r.SetOnState([&](State, const std::string&) { ++hooks; });
  r.SetState(State::kStarting, "reconnecting (1/3)");
  StopSignal ended;
  ended.Stop();
  r.ApplyHealth(false, HealthOf(false, true, true), &ended);
  EXPECT_EQ(r.State(), State::kStarting);
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(r.Health().at, TimePoint{});
  EXPECT_TRUE(sink_->Reports().empty());

  StopSignal live;
  r.ApplyHealth(false, HealthOf(false, true, true), &live);
  EXPECT_EQ(r.State(), State::kDegraded);
  EXPECT_EQ(sink_->Reports().size(), 1u);
}

// ---- healthLoop ----

// Delegates to a fake clock and records every sleep: when it began and how
// long it was asked to last.
class SleepRecorder final : public Clock {
 public:
  explicit SleepRecorder(fakes::FakeClock& clock) : clock_(clock) {}
  TimePoint Now() override { return clock_.Now(); }
  MonoTime MonoNow() override { return clock_.MonoNow(); }
  // Each sleep is recorded and waiters are notified before delegating, so AwaitSleep sees a sleep
  // as soon as it is asked for.
  bool SleepUntil(MonoTime t, StopSignal* stop) override {
    {
      MutexLock lock(mu_);
      const MonoTime now = clock_.MonoNow();
      sleeps_.push_back({now, t - now});
      cv_.NotifyAll();
    }
    return clock_.SleepUntil(t, stop);
  }
  struct Sleep {
    MonoTime began;
    Duration length;
  };
  // Waits (at most 10 s in real time) until the n-th sleep has begun and
  // its sleeper is waiting on the fake clock.
  Sleep AwaitSleep(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    Sleep s{};
    {
      MutexLock lock(mu_);
      while (sleeps_.size() < n) {
        if (!cv_.WaitUntil(mu_, deadline)) {
          ADD_FAILURE() << "sleep " << n << " never began";
          return {};
        }
      }
      s = sleeps_[n - 1];
    }
    // The recorded entry alone does not mean the sleeper is already blocked on the fake clock.
    // Without this wait, an Advance right after could run before the sleep starts and be lost.
    EXPECT_TRUE(clock_.AwaitSleepers(1));
    return s;
  }
  std::size_t Count() {
    MutexLock lock(mu_);
    return sleeps_.size();
  }

 private:
  fakes::FakeClock& clock_;
  Mutex mu_;
  CondVar cv_;
  std::vector<Sleep> sleeps_ GUARDED_BY(mu_);
};

// Timeline: first wait 60 s. At 59 s nothing has run. At 60 s a cycle runs, and its foreign
// request spends 2 s of fake time, so the next wait begins 62 s after the first. A 503 then makes
// the state degraded and the wait 10 s. In kStarting the cycle is skipped, but the loop still
// waits 10 s.
TEST_F(HealthCheckTest, LoopWaitsByStateAndAfterEachCycle) {
  SleepRecorder recorder(clock_);
  Runner r({.reporter = sink_, .clock = &recorder, .http = &http_, .probe_urls = kUrls});
  Answer({.foreign_time = seconds(2)});  // every cycle takes 2 s of fake time
  r.SetState(State::kConnected, "connected");
  StopSignal stop;
  std::thread loop([&] { r.HealthLoop(stop, kCore); });

  auto s1 = recorder.AwaitSleep(1);
  EXPECT_EQ(s1.length, seconds(60));  // connected: a minute
  clock_.Advance(seconds(59));
  EXPECT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(http_.RequestCount(), 0u);
  clock_.Advance(seconds(1));

  auto s2 = recorder.AwaitSleep(2);  // the cycle ran, then a new wait began
  EXPECT_EQ(http_.RequestCount(), 3u);
  EXPECT_EQ(s2.began - s1.began, seconds(62));  // the wait starts after the cycle
  EXPECT_EQ(s2.length, seconds(60));
  EXPECT_EQ(r.State(), State::kConnected);

  Answer({.foreign = 503});
  clock_.Advance(seconds(60));
  auto s3 = recorder.AwaitSleep(3);
  EXPECT_EQ(r.State(), State::kDegraded);
  EXPECT_EQ(s3.length, seconds(10));  // degraded: every 10 s

  r.SetState(State::kStarting, "reconnecting (1/3)");
  const std::size_t before = http_.RequestCount();
  clock_.Advance(seconds(10));
  auto s4 = recorder.AwaitSleep(4);
  EXPECT_EQ(http_.RequestCount(), before);  // skipped in other states
  EXPECT_EQ(s4.length, seconds(10));
  EXPECT_EQ(r.State(), State::kStarting);

  stop.Stop();
  loop.join();
  EXPECT_EQ(recorder.Count(), 4u);
}

TEST_F(HealthCheckTest, LoopDropsTheCycleItsProcessOutlived) {
  Runner r(RunnerOptions());
  r.SetState(State::kDegraded, "国外网站打不开");
  StopSignal stop;
  // The process ends while the cycle runs: its watcher stops the loop and
  // sets the state that counts.
  http_.SetHandler([&](const net::HttpRequest& req) -> Result<net::HttpResponse> {
    // The stop and the state change happen during the cycle's first request, so ApplyHealth sees a
    // stopped signal and drops the result.
    if (req.url == kUrls.core && !stop.IsStopped()) {
      stop.Stop();
      r.SetState(State::kStarting, "reconnecting (1/3)");
    }
    net::HttpResponse resp;
    resp.status = 204;
    return resp;
  });
  std::thread loop([&] { r.HealthLoop(stop, kCore); });
  EXPECT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(seconds(10));
  // The stopped signal ends SleepUntil at once, so join returns without advancing the clock again.
  loop.join();  // returns at the next wait
  EXPECT_EQ(r.State(), State::kStarting);
  EXPECT_EQ(r.Health().at, TimePoint{});
  EXPECT_EQ(sink_->Flushes(), 0);
}

// ---- CheckNow: a cycle out of turn ----

TEST_F(HealthCheckTest, CheckNowRunsACycleAtOnceThroughTheUsualPath) {
  // The loop is first left asleep 20 s into its 60 s connected wait. CheckNow must run a cycle
  // right away, not wait for the rest of it.
  SleepRecorder recorder(clock_);
  Runner r({.reporter = sink_, .clock = &recorder, .http = &http_, .probe_urls = kUrls});
  Answer({.core = 0});  // the server is gone
  r.SetState(State::kConnected, "connected");
  StopSignal stop;
  std::thread loop([&] { r.HealthLoop(stop, kCore); });
  auto s1 = recorder.AwaitSleep(1);
  clock_.Advance(seconds(20));

  std::optional<Health> h;
  // RunWithin bounds the call in real time. The fake clock does not move, so CheckNow cannot
  // depend on the loop's timer.
  fakes::RunWithin([&] { h = r.CheckNow(); }, "CheckNow");  // no more time passes
  ASSERT_TRUE(h.has_value());
  EXPECT_FALSE(h->core);
  EXPECT_EQ(h->Reason(), "连不上 VPN 服务器");
  // The portal keeps its default 200, so the mainland check endpoint is never asked.
  EXPECT_EQ(http_.RequestCount(), 3u);  // one cycle: core, foreign, portal
  // Applied as any cycle of the loop: state, stored result, report.
  EXPECT_EQ(r.State(), State::kDegraded);
  EXPECT_FALSE(r.Health().core);
  ASSERT_EQ(sink_->Reports().size(), 1u);
  EXPECT_EQ(sink_->Reports()[0].type, "connect_fail");
  EXPECT_EQ(sink_->Reports()[0].detail.rfind("health probe failed: core: ", 0), 0u);

  // The loop's next wait starts after that cycle, at the degraded pace.
  auto s2 = recorder.AwaitSleep(2);
  // The out-of-turn cycle used no fake time, so the next wait begins at the 20 s mark. Its length
  // is 10 s because the state is now degraded.
  EXPECT_EQ(s2.began - s1.began, seconds(20));
  EXPECT_EQ(s2.length, seconds(10));
  stop.Stop();
  loop.join();
}

TEST_F(HealthCheckTest, CheckNowTakesTurnsWithTheLoopsOwnCycle) {
  Runner r(RunnerOptions());
  r.SetState(State::kConnected, "connected");
  // The loop's own cycle holds its first request until the test lets go;
  // every request counts how many run at once.
  fakes::Latch in_cycle, release;
  Mutex mu;
  int running = 0, most = 0, cycles_begun = 0;
  http_.SetHandler([&](const net::HttpRequest& req) -> Result<net::HttpResponse> {
    {
      MutexLock lock(mu);
      most = std::max(most, ++running);
      if (req.url == kUrls.core) ++cycles_begun;
    }
    // Only the first core request blocks. Opening in_cycle tells the test that the loop's own
    // cycle is in progress before the two asks start.
    if (req.url == kUrls.core && !in_cycle.IsOpen()) {
      in_cycle.Open();
      release.Wait("release of the loop's cycle");
    }
    {
      MutexLock lock(mu);
      --running;
    }
    net::HttpResponse resp;
    resp.status = req.url == kUrls.cn_portal ? 200 : 204;
    return resp;
  });
  StopSignal stop;
  std::thread loop([&] { r.HealthLoop(stop, kCore); });
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(seconds(60));
  ASSERT_TRUE(in_cycle.Wait("the loop's cycle"));

  std::optional<Health> a, b;
  std::thread ask_a([&] { a = r.CheckNow(); });
  std::thread ask_b([&] { b = r.CheckNow(); });
  release.Open();
  fakes::JoinWithin(ask_a, "first CheckNow");
  fakes::JoinWithin(ask_b, "second CheckNow");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->Healthy());
  EXPECT_TRUE(b->Healthy());
  {
    MutexLock lock(mu);
    // The handler counts concurrent requests under mu. A maximum of 1 shows every cycle, whether
    // from the loop or from CheckNow, runs one at a time.
    EXPECT_EQ(most, 1);  // never two requests, let alone two cycles, at once
    // The loop's own cycle and at most one for each ask, each after it.
    EXPECT_GE(cycles_begun, 2);
    EXPECT_LE(cycles_begun, 3);
  }
  stop.Stop();
  loop.join();
}

TEST_F(HealthCheckTest, CheckNowWithoutALiveLoopRunsNothing) {
  // CheckNow returns nullopt and sends no request in three cases: when no loop has started, when
  // the loop's state skips its cycles, and when the loop has ended.
  Runner r(RunnerOptions());
  // No loop at all.
  EXPECT_EQ(r.CheckNow(), std::nullopt);

  // A loop in a state that skips its cycles.
  r.SetState(State::kStarting, "reconnecting (1/3)");
  StopSignal stop;
  std::thread loop([&] { r.HealthLoop(stop, kCore); });
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  // h starts with a value, so a nullopt afterwards proves CheckNow itself returned nullopt.
  std::optional<Health> h = HealthOf(true, true, true);
  fakes::RunWithin([&] { h = r.CheckNow(); }, "CheckNow while starting");
  EXPECT_EQ(h, std::nullopt);
  EXPECT_EQ(http_.RequestCount(), 0u);
  EXPECT_EQ(r.State(), State::kStarting);

  // A loop that has ended.
  stop.Stop();
  loop.join();
  // Once the loop has ended, even a connected state does not let CheckNow run a cycle.
  r.SetState(State::kConnected, "connected");
  EXPECT_EQ(r.CheckNow(), std::nullopt);
  EXPECT_EQ(http_.RequestCount(), 0u);
}

}  // namespace
}  // namespace mirakon::runner
