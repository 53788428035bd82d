/*
 * Tests Reporter with a fake clock and a fake HTTP client, so every send, sleep and timestamp is
 * under the test's control and nothing leaves the process. The fixture builds its reporter lazily
 * from Options() on first use; tests that need other options put their own into reporter_ first,
 * and a reset reporter_ is rebuilt on the same folder. Report hands its work to background tasks,
 * so tests wait through WaitForTasks, with a time limit, before looking at the queue, while
 * EnqueueNow and Flush are checked as soon as they return. Latches hold a fake request open so
 * flushes, tasks and the destructor can be tested while delivery is in progress.
 */
#include "report/reporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/files.h"
#include "base/json.h"
#include "fakes/bounded_wait.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_http_client.h"
#include "fakes/temp_dir.h"

namespace mirakon::report {
namespace {

using namespace std::chrono_literals;
using fakes::FakeClock;
using fakes::FakeHttpClient;
using fakes::JoinWithin;
using fakes::Latch;
using fakes::RunWithin;
using fakes::TempDir;

// Neither address is contacted, since the fake client answers every request; tests compare a
// request's url with these to tell the tunnel route from the direct one.
constexpr char kTunnelURL[] = "http://127.0.0.1:8799/report";
constexpr char kDirectURL[] = "http://collector.test/api/report";

// A response with only its status set, for handlers that choose the answer per request.
net::HttpResponse Answer(int status) {
  net::HttpResponse r;
  r.status = status;
  return r;
}

// The fake clock, with the deadline of every sleep recorded.
class DeadlineClock final : public Clock {
 public:
  explicit DeadlineClock(FakeClock& clock) : clock_(clock) {}
  TimePoint Now() override { return clock_.Now(); }
  MonoTime MonoNow() override { return clock_.MonoNow(); }
  // Records the deadline under its own lock and releases it before sleeping, so the test thread
  // can read deadlines() while the loop is asleep.
  bool SleepUntil(MonoTime t, StopSignal* stop) override EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      deadlines_.push_back(t);
    }
    return clock_.SleepUntil(t, stop);
  }
  std::vector<MonoTime> deadlines() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return deadlines_;
  }

 private:
  FakeClock& clock_;
  mutable Mutex mu_;
  std::vector<MonoTime> deadlines_ GUARDED_BY(mu_);
};

// The leading number of a queue file's name.
long long NameNumber(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  // Worked: "1714550950123000000-0a1b2c3d.json" yields 1714550950123000000; a path without a slash
  // is read from its start, since rfind's npos plus one wraps to zero.
  return std::stoll(name.substr(0, name.find('-')));
}

class ReporterTest : public ::testing::Test {
 protected:
  ReporterOptions Options() {
    ReporterOptions o;
    o.dir = tmp_.Sub("data/reports");
    o.platform = "darwin";
    o.client_version = "1.1.1";
    o.core_version = "1.14.3-mirakon.1";
    o.os_version = "macOS 14.4.1";
    o.install_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // Read from an atomic, so a test can switch reporting off and on while report tasks call the
    // hook on other threads.
    o.enabled = [this] { return enabled_.load(); };
    o.home = "/Users/alice.smith";
    o.tunnel_url = kTunnelURL;
    o.direct_url = kDirectURL;
    o.http = &http_;
    o.clock = &clock_;
    return o;
  }

  Reporter& reporter() {
    // A test that set reporter_ itself keeps that reporter; after reporter_.reset() the next call
    // builds a new reporter on the same folder.
    if (!reporter_) reporter_ = std::make_unique<Reporter>(Options());
    return *reporter_;
  }

  // The report tasks started so far, waited for with a limit.
  void WaitForTasks() {
    RunWithin([this] { reporter().WaitForTasks(); }, "the report tasks");
  }

  // n files queued a millisecond apart, each carrying its number.
  void Enqueue(int n) {
    for (int i = 0; i < n; ++i) {
      reporter().EnqueueNow("other", "file " + std::to_string(i));
      // Advancing a millisecond keeps the files in the order given, with details "file 0" up to
      // "file n-1", which tests look for in the sent bodies.
      clock_.Advance(1ms);
    }
  }

  std::vector<std::string> Bodies() {
    std::vector<std::string> out;
    for (const auto& r : http_.Requests()) out.push_back(r.body);
    return out;
  }

  TempDir tmp_;
  FakeClock clock_{TimePoint(1714550950123ms)};  // 2024-05-01T08:09:10.123Z
  FakeHttpClient http_;
  std::atomic<bool> enabled_{true};
  std::unique_ptr<Reporter> reporter_;
};

TEST_F(ReporterTest, RecordBytesAreExact) {
  reporter().SetSecrets({"hunter2-secret"});
  reporter().SetTail([] { return std::vector<std::string>{"tail <1>", "pw hunter2-secret"}; });
  reporter().EnqueueNow("crash", "a<b>&c \xe2\x80\xa8 \xe2\x80\xa9 中文 \xff\" end");

  const auto queue = reporter().Queued();
  ASSERT_EQ(queue.size(), 1u);
  auto bytes = files::Read(queue[0]);
  ASSERT_TRUE(bytes);
  // The seconds are kept and the milliseconds dropped; the tail follows the detail after a heading
  // line, and the tail line holding the secret comes out redacted.
  EXPECT_EQ(*bytes,
            "{\"ts\":\"2024-05-01T08:09:10Z\",\"platform\":\"darwin\",\"client_version\":\"1.1.1\","
            "\"error_type\":\"crash\",\"detail\":\"a\\u003cb\\u003e\\u0026c \\u2028 \\u2029 "
            "中文 \xef\xbf\xbd\\\" end\\n--- 最近日志 ---\\ntail \\u003c1\\u003e\\npw "
            "\\u003credacted\\u003e\",\"core_version\":\"1.14.3-mirakon.1\","
            "\"os_version\":\"macOS 14.4.1\",\"install_id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\"}");

  // Name: nanoseconds, a hyphen, eight hex digits; file 0600 in a 0700 folder.
  const std::string name = queue[0].substr(queue[0].rfind('/') + 1);
  // The name's number is the fake clock's 1714550950123 ms times 1,000,000, that is, its time in
  // nanoseconds.
  EXPECT_TRUE(RE2::FullMatch(name, "1714550950123000000-[0-9a-f]{8}\\.json")) << name;
  struct stat st;
  ASSERT_EQ(::stat(queue[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(tmp_.Sub("data/reports").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ReporterTest, BuildNamesUnknownTypesOtherAndKeepsEveryKey) {
  ReporterOptions o = Options();
  o.platform = o.os_version = o.install_id = "";
  Reporter r(o);
  // The record is encoded here to show that empty fields are still written as empty strings, in
  // the same key order as a queued file.
  ReportRecord rep = r.Build("foo", "");
  EXPECT_EQ(rep.error_type, "other");
  EXPECT_EQ(EncodeRecord(rep),
            "{\"ts\":\"2024-05-01T08:09:10Z\",\"platform\":\"\",\"client_version\":\"1.1.1\","
            "\"error_type\":\"other\",\"detail\":\"\",\"core_version\":\"1.14.3-mirakon.1\","
            "\"os_version\":\"\",\"install_id\":\"\"}");
}

TEST_F(ReporterTest, SpacingPerTypeAsPassed) {
  http_.SetStatus(500);  // nothing is accepted, so every queued file stays
  struct Step {
    const char* type;
    std::chrono::seconds after;  // since the previous step
    std::size_t queued;          // files after this step
  };
  constexpr Step kSteps[] = {
      {"routing_fail", 0s, 1}, {"routing_fail", 30s, 1},  // dropped
      {"routing_fail", 30s, 2},                            // 60 s after the first
      {"connect_fail", 0s, 3},                             // other type, same second
      {"foo", 0s, 4},           {"foo", 59s, 4},           // dropped
      {"other", 0s, 5},                                    // spacing uses the type as passed
  };
  // Trace: the second routing_fail comes 30 s after the first and is dropped; the third, 60 s
  // after the first, is kept, so 60 s is enough to pass the spacing.
  for (const auto& s : kSteps) {
    SCOPED_TRACE(std::string(s.type) + " +" + std::to_string(s.after.count()));
    clock_.Advance(s.after);
    reporter().Report(s.type, "detail");
    // Report queues through a background task, so the count is taken only after the tasks end.
    WaitForTasks();
    EXPECT_EQ(reporter().Queued().size(), s.queued);
  }
  std::set<std::string> types;
  for (const auto& path : reporter().Queued()) {
    auto j = json::Parse(*files::Read(path));
    ASSERT_TRUE(j);
    types.insert((*j)["error_type"].get<std::string>());
  }
  EXPECT_EQ(types, (std::set<std::string>{"routing_fail", "connect_fail", "other"}));

  // The last "routing_fail" was accepted 59 s ago. A wall clock set back a
  // day neither ends the spacing early nor stretches it.
  clock_.Advance(-24h);
  reporter().Report("routing_fail", "detail");
  WaitForTasks();
  // Only 59 s have passed on the monotonic clock since the last routing_fail was kept, so this one
  // is dropped; one more second makes 60 and the next is kept.
  EXPECT_EQ(reporter().Queued().size(), 5u);
  clock_.Advance(1s);
  reporter().Report("routing_fail", "detail");
  WaitForTasks();
  EXPECT_EQ(reporter().Queued().size(), 6u);
}

TEST_F(ReporterTest, EnqueueNowIgnoresSpacingAndNeverSends) {
  reporter().EnqueueNow("crash", "one");
  reporter().EnqueueNow("crash", "two");
  // Both land at once with no task to wait for, although two crash reports in the same second
  // would be spaced apart by Report.
  EXPECT_EQ(reporter().Queued().size(), 2u);
  EXPECT_EQ(http_.RequestCount(), 0u);
}

TEST_F(ReporterTest, DisabledChangesNothingNotEvenSpacing) {
  Enqueue(2);
  enabled_ = false;
  reporter().Report("crash", "while off");
  reporter().EnqueueNow("crash", "while off");
  reporter().Flush();
  WaitForTasks();
  EXPECT_EQ(reporter().Queued().size(), 2u);
  EXPECT_EQ(http_.RequestCount(), 0u);

  enabled_ = true;
  // Every send fails from here on, so the file the next Report writes stays and can be counted.
  http_.SetStatus(500);
  reporter().Report("crash", "now on");  // not spaced by the report made while off
  WaitForTasks();
  EXPECT_EQ(reporter().Queued().size(), 3u);
}

TEST_F(ReporterTest, ElevenFilesSendTenOldestFirstThenWaitForTheWindow) {
  Enqueue(11);
  const auto queue = reporter().Queued();
  reporter().Flush();
  // Ten attempts are all the window allows, so the eleventh file, the newest, stays behind.
  ASSERT_EQ(http_.RequestCount(), 10u);
  const auto bodies = Bodies();
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(bodies[i].find("\"detail\":\"file " + std::to_string(i) + "\""), std::string::npos)
        << i;
  }
  EXPECT_EQ(reporter().Queued(), std::vector<std::string>{queue[10]});

  // The window runs on the monotonic clock: a wall clock set back a day
  // neither opens it early nor keeps it closed.
  clock_.Advance(-24h);
  reporter().Flush();
  EXPECT_EQ(http_.RequestCount(), 10u);
  clock_.Advance(59s);  // the ten attempts were 59 s ago
  reporter().Flush();
  EXPECT_EQ(http_.RequestCount(), 10u);
  clock_.Advance(1s);
  reporter().Flush();
  // Sixty seconds on the monotonic clock since the ten attempts opens the window for the last
  // file.
  EXPECT_EQ(http_.RequestCount(), 11u);
  EXPECT_TRUE(reporter().Queued().empty());
}

TEST_F(ReporterTest, FiftyFilesAndNoRouteKeepFiftyAfterANewReport) {
  ReporterOptions o = Options();
  o.direct_url = "";  // no maker's collector and no tunnel: no route at all
  reporter_ = std::make_unique<Reporter>(o);
  Enqueue(50);
  const auto before = reporter().Queued();
  reporter().Report("crash", "the 51st");
  WaitForTasks();
  const auto after = reporter().Queued();
  ASSERT_EQ(after.size(), 50u);
  // The oldest file, before[0], was trimmed to make room, and the new report sorts last.
  EXPECT_EQ(after.front(), before[1]);
  EXPECT_NE(files::Read(after.back())->find("the 51st"), std::string::npos);
  EXPECT_EQ(http_.RequestCount(), 0u);
}

TEST_F(ReporterTest, StatusDecidesAcceptance) {
  for (int status : {200, 204, 299, 301, 404, 500}) {
    SCOPED_TRACE(status);
    TempDir dir;
    ReporterOptions o = Options();
    o.dir = dir.path();
    Reporter r(o);
    http_.SetStatus(status);
    r.EnqueueNow("other", "a");
    clock_.Advance(1ms);
    r.EnqueueNow("other", "b");
    // The fake client is shared by every iteration, so only this reporter's requests are counted.
    const std::size_t sent_before = http_.RequestCount();
    clock_.Advance(61s);
    r.Flush();
    const bool ok = status >= 200 && status <= 299;
    // A refused file stops the flush: the newer one waits behind it.
    EXPECT_EQ(http_.RequestCount() - sent_before, ok ? 2u : 1u);
    // Worked: a 301 counts as refused like a 404, since only 200 to 299 is accepted, so both files
    // remain.
    EXPECT_EQ(r.Queued().size(), ok ? 0u : 2u);
  }
}

TEST_F(ReporterTest, RequestShapeAndToken) {
  Enqueue(1);
  reporter().Flush();
  ASSERT_EQ(http_.RequestCount(), 1u);
  net::HttpRequest req = http_.Requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, kDirectURL);
  // Defaults asserted here: a 5 s limit, no proxy, the answer's body left unread, only a
  // Content-Type header, and redirects followed only within the same origin.
  EXPECT_EQ(req.timeout, 5000ms);
  EXPECT_FALSE(req.proxy.has_value());
  EXPECT_FALSE(req.read_body);
  EXPECT_EQ(req.headers, (net::Headers{{"Content-Type", "application/json"}}));
  EXPECT_EQ(req.redirects, net::Redirects::kSameOrigin);

  ReporterOptions o = Options();
  o.token = "tok_0123456789abcdefghijklmnopqrstuvwxyzABC";
  // A reporter built with a token adds it as an X-Report-Token header after the content type.
  reporter_ = std::make_unique<Reporter>(o);
  Enqueue(1);
  reporter().Flush();
  ASSERT_EQ(http_.RequestCount(), 2u);
  EXPECT_EQ(http_.Requests()[1].headers,
            (net::Headers{{"Content-Type", "application/json"},
                          {"X-Report-Token", "tok_0123456789abcdefghijklmnopqrstuvwxyzABC"}}));
}

TEST_F(ReporterTest, TunnelFailureFallsThroughToDirectAndCountsOnce) {
  http_.SetHandler([](const net::HttpRequest& r) -> Result<net::HttpResponse> {
    // Proxied requests are the tunnel route: failing them with 500 and answering 204 to the rest
    // forces the fall-through.
    return Answer(r.proxy ? 500 : 204);
  });
  reporter().SetTunnel(40123, "u", "p@ss");
  Enqueue(1);
  reporter().Flush();
  auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].url, kTunnelURL);
  ASSERT_TRUE(reqs[0].proxy);
  // The proxy address is built from the loopback address and the port given to SetTunnel.
  EXPECT_EQ(reqs[0].proxy->address, "http://127.0.0.1:40123");
  EXPECT_EQ(reqs[0].proxy->user, "u");
  EXPECT_EQ(reqs[0].proxy->password, "p@ss");
  EXPECT_EQ(reqs[1].url, kDirectURL);
  EXPECT_FALSE(reqs[1].proxy);
  EXPECT_EQ(reqs[0].body, reqs[1].body);
  EXPECT_TRUE(reporter().Queued().empty());

  // That attempt counted once: nine more fit in the window.
  Enqueue(10);
  reporter().Flush();
  // Worked: one attempt used plus nine more makes ten, so of the ten new files one stays queued.
  EXPECT_EQ(reporter().Queued().size(), 1u);
}

TEST_F(ReporterTest, WorkingTunnelIsUsedAloneAndPortZeroForgetsIt) {
  reporter().SetTunnel(40123, "u", "p");
  Enqueue(1);
  reporter().Flush();
  ASSERT_EQ(http_.RequestCount(), 1u);
  EXPECT_TRUE(http_.Requests()[0].proxy);

  // Port 0 clears the tunnel, so the next file goes straight to the direct URL with no proxy.
  reporter().SetTunnel(0, "", "");
  Enqueue(1);
  reporter().Flush();
  ASSERT_EQ(http_.RequestCount(), 2u);
  EXPECT_EQ(http_.Requests()[1].url, kDirectURL);
  EXPECT_FALSE(http_.Requests()[1].proxy);
}

TEST_F(ReporterTest, TransportErrorOnBothRoutesKeepsTheFile) {
  http_.SetHandler([](const net::HttpRequest&) -> Result<net::HttpResponse> {
    return Error("POST x: connection refused");
  });
  reporter().SetTunnel(40123, "u", "p");
  Enqueue(2);
  reporter().Flush();
  EXPECT_EQ(http_.RequestCount(), 2u);  // tunnel and direct for the oldest file
  // Both files stay: the oldest failed on both routes and the flush stopped before the newer one.
  EXPECT_EQ(reporter().Queued().size(), 2u);
}

TEST_F(ReporterTest, UnreadableQueuedFilesAreDeleted) {
  Enqueue(1);
  const std::string dir = tmp_.Sub("data/reports");
  // Sorted before the real record: a link (never followed) and a folder.
  const std::string outside = tmp_.Sub("private.txt");
  ASSERT_TRUE(files::Write(outside, "not for the collector"));
  // Both names sort before the real record's, so Flush meets them first; neither holds a record it
  // can send.
  ASSERT_EQ(::symlink(outside.c_str(), files::Join(dir, "1-00000000.json").c_str()), 0);
  ASSERT_EQ(::mkdir(files::Join(dir, "1-00000001.json").c_str(), 0700), 0);
  ASSERT_EQ(reporter().Queued().size(), 3u);

  reporter().Flush();
  EXPECT_TRUE(reporter().Queued().empty());
  // Flush deletes both entries, sends only the real record and leaves the link's target in place.
  ASSERT_EQ(http_.RequestCount(), 1u);
  EXPECT_EQ(http_.Requests()[0].body.find("not for the collector"), std::string::npos);
  EXPECT_TRUE(files::Exists(outside));
}

TEST_F(ReporterTest, ConcurrentFlushesNeverSendAFileTwice) {
  Enqueue(3);
  Latch entered;
  Latch release;
  std::atomic<int> calls{0};
  http_.SetHandler([&](const net::HttpRequest&) -> Result<net::HttpResponse> {
    if (calls++ == 0) {
      entered.Open();
      // Only the first request blocks, which holds the first flush inside its first send.
      release.Wait("the test to let the first request finish");
    }
    return Answer(204);
  });
  std::thread first([&] { reporter().Flush(); });
  ASSERT_TRUE(entered.Wait("the first flush's request"));
  // Returns at once; the running flush takes another pass.
  RunWithin([&] { reporter().Flush(); }, "a flush while another one runs");
  release.Open();
  JoinWithin(first, "the first flush");

  const auto bodies = Bodies();
  EXPECT_EQ(bodies.size(), 3u);
  // Three requests with three distinct bodies: each file went out exactly once.
  EXPECT_EQ(std::set<std::string>(bodies.begin(), bodies.end()).size(), 3u);
  EXPECT_TRUE(reporter().Queued().empty());
}

TEST_F(ReporterTest, FlushAskedForDuringAFlushSendsWhatWasQueuedMeanwhile) {
  Enqueue(1);
  Latch entered;
  Latch release;
  std::atomic<int> calls{0};
  http_.SetHandler([&](const net::HttpRequest&) -> Result<net::HttpResponse> {
    if (calls++ == 0) {
      entered.Open();
      release.Wait("the test to let the first request finish");
    }
    return Answer(204);
  });
  std::thread first([&] { reporter().Flush(); });
  ASSERT_TRUE(entered.Wait("the first flush's request"));
  // The running flush listed the queue before this file existed.
  reporter().EnqueueNow("other", "queued mid-flush");
  RunWithin([&] { reporter().Flush(); }, "a flush while another one runs");
  // The second Flush has sent nothing itself; the new file is left to the running flush's next
  // pass.
  EXPECT_EQ(http_.RequestCount(), 1u);
  release.Open();
  JoinWithin(first, "the first flush");

  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The file queued during the first request goes out second, sent by the running flush.
  EXPECT_NE(bodies[1].find("queued mid-flush"), std::string::npos);
  EXPECT_TRUE(reporter().Queued().empty());
}

TEST_F(ReporterTest, ReportReturnsWhileDeliveryIsStuck) {
  Latch entered;
  Latch release;
  http_.SetHandler([&](const net::HttpRequest&) -> Result<net::HttpResponse> {
    entered.Open();
    release.Wait("the test to let the request finish");
    return Answer(204);
  });
  RunWithin([&] { reporter().Report("crash", "first"); }, "Report with a collector that hangs");
  ASSERT_TRUE(entered.Wait("the report task's request"));
  // The first task is inside its request now; neither the queue nor the
  // reporter's lock may hold up the next caller.
  RunWithin([&] { reporter().Report("connect_fail", "second"); },
            "Report while another report is being delivered");
  release.Open();
  WaitForTasks();
  EXPECT_EQ(http_.RequestCount(), 2u);
  EXPECT_TRUE(reporter().Queued().empty());
}

// The shell's hooks take the shell's and the runner's locks, while threads
// holding those locks call the reporter: a hook called with the reporter's
// lock held would deadlock. Here the hooks call back into the reporter
// itself, which deadlocks on the spot if a hook runs under its lock.
TEST_F(ReporterTest, HooksMayCallBackIntoTheReporter) {
  ReporterOptions o = Options();
  std::atomic<Reporter*> self{nullptr};
  std::atomic<int> enabled_calls{0};
  o.enabled = [&] {
    ++enabled_calls;
    if (Reporter* r = self.load()) r->SetTunnel(0, "", "");
    return true;
  };
  reporter_ = std::make_unique<Reporter>(o);
  self = reporter_.get();
  std::atomic<int> tail_calls{0};
  reporter().SetTail([&] {
    ++tail_calls;
    reporter().SetSecrets({"set-by-the-tail-hook"});
    return std::vector<std::string>{"tail set-by-the-tail-hook"};
  });
  RunWithin(
      [&] {
        reporter().EnqueueNow("crash", "queued by hand");
        reporter().Flush();
        reporter().Report("connect_fail", "reported");
        reporter().WaitForTasks();
      },
      "the reporter with hooks that call back into it");
  // At least four checks of the enabled hook across the four calls, each of which changed the
  // reporter from inside the hook without a deadlock.
  EXPECT_GE(enabled_calls.load(), 4);
  // One tail call per record built: the one EnqueueNow wrote and the one the report task wrote.
  EXPECT_EQ(tail_calls.load(), 2);
  ASSERT_EQ(http_.RequestCount(), 2u);
  // By the second build the tail hook has already made the string a secret, so the tail line
  // holding it must come out masked.
  EXPECT_EQ(Bodies()[1].find("set-by-the-tail-hook"), std::string::npos);
  EXPECT_TRUE(reporter().Queued().empty());
}

TEST_F(ReporterTest, DestructorStopsAfterTheCurrentRequest) {
  Enqueue(5);
  Latch entered;
  Latch release;
  http_.SetHandler([&](const net::HttpRequest&) -> Result<net::HttpResponse> {
    entered.Open();
    release.Wait("the test to let the request finish");
    return Answer(204);
  });
  Reporter* r = &reporter();
  reporter().Report("crash", "sixth");  // its task flushes the six files
  ASSERT_TRUE(entered.Wait("the report task's first request"));
  // The signal fires once the destructor begins; waiting on it before releasing the request makes
  // the stop arrive while a send is in progress.
  StopSignal& closing = r->ClosingForTesting();
  std::thread destroyer([&] { reporter_.reset(); });
  EXPECT_TRUE(closing.WaitUntil(std::chrono::steady_clock::now() + fakes::kWaitLimit))
      << "the destructor did not start";
  release.Open();
  JoinWithin(destroyer, "the destructor");

  EXPECT_EQ(http_.RequestCount(), 1u);
  // Six files less the one accepted leaves five, read by a new reporter that reporter() builds on
  // the same folder.
  EXPECT_EQ(reporter().Queued().size(), 5u);  // a new reporter on the same queue
}

TEST_F(ReporterTest, FailuresInsideNeverReachTheCaller) {
  reporter().SetTail([]() -> std::vector<std::string> { throw std::runtime_error("tail broke"); });
  reporter().Report("crash", "x");
  WaitForTasks();
  reporter().EnqueueNow("crash", "x");
  // A throwing tail hook leaves no file from either Report or EnqueueNow, and neither call throws
  // to the test.
  EXPECT_TRUE(reporter().Queued().empty());

  reporter().SetTail({});
  Enqueue(2);
  http_.SetHandler([](const net::HttpRequest&) -> Result<net::HttpResponse> {
    throw std::runtime_error("client broke");
  });
  reporter().Flush();
  // A client that throws counts as a failed send: both files stay.
  EXPECT_EQ(reporter().Queued().size(), 2u);
  // The failed flush left nothing behind that blocks the next one.
  http_.SetStatus(204);
  reporter().Flush();
  EXPECT_TRUE(reporter().Queued().empty());
}

TEST_F(ReporterTest, LoopFlushesEvery120SecondsUntilStopped) {
  DeadlineClock deadlines(clock_);
  ReporterOptions o = Options();
  o.clock = &deadlines;
  reporter_ = std::make_unique<Reporter>(o);
  Enqueue(1);
  Latch sent[2];
  std::atomic<int> calls{0};
  http_.SetHandler([&](const net::HttpRequest&) -> Result<net::HttpResponse> {
    const int n = calls++;
    if (n < 2) sent[n].Open();
    return Answer(204);
  });
  const MonoTime start = clock_.MonoNow();
  StopSignal stop;
  std::thread loop([&] { reporter().Loop(&stop); });
  // Returns once the loop sleeps, which is when its first deadline has been recorded.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  // The first deadline is 120 s after the start, on the monotonic clock.
  EXPECT_EQ(deadlines.deadlines(), std::vector<MonoTime>{start + 120s});

  // A wall clock set back a day changes nothing: the next tick is still due
  // 120 s after the last one.
  clock_.Advance(-24h);
  clock_.Advance(120s);
  ASSERT_TRUE(sent[0].Wait("the first tick's flush"));
  ASSERT_TRUE(clock_.AwaitSleepers(1));  // the flush is over
  EXPECT_TRUE(reporter().Queued().empty());
  // Worked: the second deadline is start + 240 s, 120 s after the first, whatever the wall clock
  // did.
  EXPECT_EQ(deadlines.deadlines(), (std::vector<MonoTime>{start + 120s, start + 240s}));

  Enqueue(1);
  clock_.Advance(120s);
  ASSERT_TRUE(sent[1].Wait("the second tick's flush"));
  ASSERT_TRUE(clock_.AwaitSleepers(1));

  Enqueue(1);
  // Stopping while the loop sleeps ends it at once: the file just queued is never sent.
  stop.Stop();
  JoinWithin(loop, "the report loop after stop");
  EXPECT_EQ(http_.RequestCount(), 2u);  // no last flush on stop
  EXPECT_EQ(reporter().Queued().size(), 1u);
}

TEST_F(ReporterTest, ClockSetBackNeverSortsANewReportFirstNorTrimsIt) {
  ReporterOptions o = Options();
  o.direct_url = "";  // no route: the queue only grows
  reporter_ = std::make_unique<Reporter>(o);
  Enqueue(50);
  const auto before = reporter().Queued();
  clock_.Advance(-24h);
  struct Step {
    const char* name;
    std::function<void()> report;
    const char* detail;
  };
  const Step kSteps[] = {
      {"Report", [&] { reporter().Report("crash", "after the clock went back"); },
       "after the clock went back"},
      {"EnqueueNow of the crash handler",
       [&] { reporter().EnqueueNow("crash", "last words"); }, "last words"},
  };
  std::size_t trimmed = 0;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    // The newest name before this report; the new one must carry its number plus one.
    const std::string newest_before = reporter().Queued().back();
    step.report();
    WaitForTasks();
    ++trimmed;
    const auto after = reporter().Queued();
    ASSERT_EQ(after.size(), 50u);
    EXPECT_EQ(after.front(), before[trimmed]);  // the oldest went
    EXPECT_NE(files::Read(after.back())->find(step.detail), std::string::npos);
    // Worked: with the clock a day back, the new number is still the newest name's number plus
    // one, so it sorts last and the oldest file is the one trimmed.
    EXPECT_EQ(NameNumber(after.back()), NameNumber(newest_before) + 1);
    // The name's format is kept: nanoseconds, a hyphen, eight hex digits.
    const std::string name = after.back().substr(after.back().rfind('/') + 1);
    EXPECT_TRUE(RE2::FullMatch(name, "[0-9]{19}-[0-9a-f]{8}\\.json")) << name;
  }
  // The record itself carries the wall clock's time, set back as it is.
  auto record = json::Parse(*files::Read(reporter().Queued().back()));
  ASSERT_TRUE(record);
  // The ts field is the start time less a day, as the wall clock now reads.
  EXPECT_EQ((*record)["ts"].get<std::string>(), "2024-04-30T08:09:10Z");
}

TEST_F(ReporterTest, NewNamesNeverSortBeforeOlderOnes) {
  // A clock that stands still, and one set back between reports: names
  // still rise, also across reporters on the same queue.
  reporter().EnqueueNow("other", "a");
  reporter().EnqueueNow("other", "b");
  clock_.Advance(-1h);
  Reporter later(Options());
  later.EnqueueNow("other", "c");
  const auto queue = reporter().Queued();
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(NameNumber(queue[0]), 1714550950123000000);
  // Worked: a and b are written in the same millisecond, so b takes the next number.
  EXPECT_EQ(NameNumber(queue[1]), 1714550950123000001);
  // A separate reporter, its clock an hour back, still continues the count on the same folder.
  EXPECT_EQ(NameNumber(queue[2]), 1714550950123000002);
  EXPECT_NE(files::Read(queue[2])->find("\"detail\":\"c\""), std::string::npos);
}

TEST_F(ReporterTest, AccountNameIsMaskedEvenWithoutSecrets) {
  struct Case {
    const char* name;
    const char* home;
    std::vector<std::string> secrets;  // empty: SetSecrets is not called
    std::string detail;
    std::string want;
  };
  // The account name, the last part of home, is masked without being passed as a secret; the first
  // case shows that case is ignored.
  const Case kCases[] = {
      {"before any SetSecrets", "/Users/alice.smith", {},
       "open /Users/alice.smith/Library/x: ALICE.SMITH",
       "open /Users/<redacted>/Library/x: <redacted>"},
      {"added to the secrets given", "/home/alice.smith", {"hunter2-secret"},
       "pw hunter2-secret at /home/alice.smith/.local",
       "pw <redacted> at /home/<redacted>/.local"},
      {"a short name in paths only", "/home/bob", {"hunter2-secret"},
       "bob: /Users/bob/Library and /home/bob/x", "bob: <redacted>/Library and <redacted>/x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReporterOptions o = Options();
    o.home = c.home;
    Reporter r(o);
    // Secrets are set only when a case lists some, so the first case runs with none given; the
    // third shows a short account name masked only within a home path, together with that path's
    // prefix.
    if (!c.secrets.empty()) r.SetSecrets(c.secrets);
    r.SetTail([&] { return std::vector<std::string>{c.detail}; });
    // The detail and the one tail line are the same text, so the expected detail is the masked
    // text, the tail heading and the masked text again.
    EXPECT_EQ(r.Build("crash", c.detail).detail, c.want + "\n--- 最近日志 ---\n" + c.want);
  }
}

// Random secrets of the kinds a profile holds, placed anywhere in the detail
// and in the tail lines, never reach a queue file.
TEST_F(ReporterTest, PropertyNoSecretReachesTheQueue) {
  // A fixed seed makes every round the same on each run, so a failing round can be replayed.
  std::mt19937 rng(20240501);
  auto pick = [&](std::string_view alphabet, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  constexpr std::string_view kHex = "0123456789abcdef";
  constexpr std::string_view kB64 =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  constexpr std::string_view kFiller[] = {
      " ", "\n", "=", ":", "\"", "password=", "uuid: ", "lookup ", "中", "<", "&", "/", "10.0.0.1",
      "ERROR outbound/vless[proxy]: dial tcp ", "sid=", "pbk=", ",", "}", "\xff", "x", "Z"};
  auto filler = [&] { return std::string(kFiller[rng() % std::size(kFiller)]); };

  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Four kinds: a version-4 UUID shape, 43 characters of URL-safe base64, 6 to 16 hex digits and
    // 32 hex digits.
    std::vector<std::string> secrets = {
        pick(kHex, 8) + "-" + pick(kHex, 4) + "-4" + pick(kHex, 3) + "-a" + pick(kHex, 3) + "-" +
            pick(kHex, 12),
        pick(kB64, 43),
        pick(kHex, 6 + static_cast<int>(rng() % 11)),  // short id, 6 to 16 digits
        pick(kHex, 32),                                // hex password
    };
    auto sprinkle = [&](int pieces) {
      std::string s;
      for (int i = 0; i < pieces; ++i) {
        // Roughly one piece in three is a secret; the rest is filler such as separators, key
        // names, CJK text and an invalid byte.
        s += rng() % 3 == 0 ? secrets[rng() % secrets.size()] : filler();
      }
      return s;
    };
    std::string detail = sprinkle(1 + static_cast<int>(rng() % 60));
    std::vector<std::string> tail;
    for (int i = static_cast<int>(rng() % 6); i > 0; --i) tail.push_back(sprinkle(1 + rng() % 20));
    if (rng() % 4 == 0) detail = std::string(rng() % 5000, 'd') + detail;  // near the size limits

    TempDir dir;
    ReporterOptions o = Options();
    o.dir = dir.path();
    o.install_id = "install-under-test";  // no hex run a short id could match by chance
    Reporter r(o);
    r.SetSecrets(secrets);
    r.SetTail([tail] { return tail; });
    r.EnqueueNow("crash", detail);
    const auto queue = r.Queued();
    ASSERT_EQ(queue.size(), 1u);
    const std::string bytes = *files::Read(queue[0]);
    // Each secret is searched for in the whole file, so one left in the detail, the tail or any
    // other field fails the round.
    for (const auto& s : secrets) EXPECT_EQ(bytes.find(s), std::string::npos) << s << "\n" << bytes;
  }
}

}  // namespace
}  // namespace mirakon::report
