#include "report/reporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/files.h"
#include "base/json.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_http_client.h"
#include "fakes/temp_dir.h"

namespace mirakon::report {
namespace {

using namespace std::chrono_literals;
using fakes::FakeClock;
using fakes::FakeHttpClient;
using fakes::TempDir;

constexpr char kTunnelURL[] = "http://127.0.0.1:8799/report";
constexpr char kDirectURL[] = "http://collector.test/api/report";

net::HttpResponse Answer(int status) {
  net::HttpResponse r;
  r.status = status;
  return r;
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
    o.enabled = [this] { return enabled_.load(); };
    o.tunnel_url = kTunnelURL;
    o.direct_url = kDirectURL;
    o.http = &http_;
    o.clock = &clock_;
    return o;
  }

  Reporter& reporter() {
    if (!reporter_) reporter_ = std::make_unique<Reporter>(Options());
    return *reporter_;
  }

  // n files queued a millisecond apart, each carrying its number.
  void Enqueue(int n) {
    for (int i = 0; i < n; ++i) {
      reporter().EnqueueNow("other", "file " + std::to_string(i));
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
  EXPECT_EQ(*bytes,
            "{\"ts\":\"2024-05-01T08:09:10Z\",\"platform\":\"darwin\",\"client_version\":\"1.1.1\","
            "\"error_type\":\"crash\",\"detail\":\"a\\u003cb\\u003e\\u0026c \\u2028 \\u2029 "
            "中文 \xef\xbf\xbd\\\" end\\n--- 最近日志 ---\\ntail \\u003c1\\u003e\\npw "
            "\\u003credacted\\u003e\",\"core_version\":\"1.14.3-mirakon.1\","
            "\"os_version\":\"macOS 14.4.1\",\"install_id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\"}");

  // Name: nanoseconds, a hyphen, eight hex digits; file 0600 in a 0700 folder.
  const std::string name = queue[0].substr(queue[0].rfind('/') + 1);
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
  report::Report rep = r.Build("foo", "");
  EXPECT_EQ(rep.error_type, "other");
  EXPECT_EQ(EncodeReport(rep),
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
  for (const auto& s : kSteps) {
    SCOPED_TRACE(std::string(s.type) + " +" + std::to_string(s.after.count()));
    clock_.Advance(s.after);
    reporter().Report(s.type, "detail");
    reporter().WaitForTasks();
    EXPECT_EQ(reporter().Queued().size(), s.queued);
  }
  std::set<std::string> types;
  for (const auto& path : reporter().Queued()) {
    auto j = json::Parse(*files::Read(path));
    ASSERT_TRUE(j);
    types.insert((*j)["error_type"].get<std::string>());
  }
  EXPECT_EQ(types, (std::set<std::string>{"routing_fail", "connect_fail", "other"}));

  // A wall clock set back does not silence a type.
  clock_.Advance(-1h);
  reporter().Report("routing_fail", "detail");
  reporter().WaitForTasks();
  EXPECT_EQ(reporter().Queued().size(), 6u);
}

TEST_F(ReporterTest, EnqueueNowIgnoresSpacingAndNeverSends) {
  reporter().EnqueueNow("crash", "one");
  reporter().EnqueueNow("crash", "two");
  EXPECT_EQ(reporter().Queued().size(), 2u);
  EXPECT_EQ(http_.RequestCount(), 0u);
}

TEST_F(ReporterTest, DisabledChangesNothingNotEvenSpacing) {
  Enqueue(2);
  enabled_ = false;
  reporter().Report("crash", "while off");
  reporter().EnqueueNow("crash", "while off");
  reporter().Flush();
  reporter().WaitForTasks();
  EXPECT_EQ(reporter().Queued().size(), 2u);
  EXPECT_EQ(http_.RequestCount(), 0u);

  enabled_ = true;
  http_.SetStatus(500);
  reporter().Report("crash", "now on");  // not spaced by the report made while off
  reporter().WaitForTasks();
  EXPECT_EQ(reporter().Queued().size(), 3u);
}

TEST_F(ReporterTest, ElevenFilesSendTenOldestFirstThenWaitForTheWindow) {
  Enqueue(11);
  const auto queue = reporter().Queued();
  reporter().Flush();
  ASSERT_EQ(http_.RequestCount(), 10u);
  const auto bodies = Bodies();
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(bodies[i].find("\"detail\":\"file " + std::to_string(i) + "\""), std::string::npos)
        << i;
  }
  EXPECT_EQ(reporter().Queued(), std::vector<std::string>{queue[10]});

  clock_.Advance(59s);  // the ten attempts were 59 s ago
  reporter().Flush();
  EXPECT_EQ(http_.RequestCount(), 10u);
  clock_.Advance(1s);
  reporter().Flush();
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
  reporter().WaitForTasks();
  const auto after = reporter().Queued();
  ASSERT_EQ(after.size(), 50u);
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
    const std::size_t sent_before = http_.RequestCount();
    clock_.Advance(61s);
    r.Flush();
    const bool ok = status >= 200 && status <= 299;
    // A refused file stops the flush: the newer one waits behind it.
    EXPECT_EQ(http_.RequestCount() - sent_before, ok ? 2u : 1u);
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
  EXPECT_EQ(req.timeout, 5000ms);
  EXPECT_FALSE(req.proxy.has_value());
  EXPECT_FALSE(req.read_body);
  EXPECT_EQ(req.headers, (net::Headers{{"Content-Type", "application/json"}}));

  ReporterOptions o = Options();
  o.token = "tok_0123456789abcdefghijklmnopqrstuvwxyzABC";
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
    return Answer(r.proxy ? 500 : 204);
  });
  reporter().SetTunnel(40123, "u", "p@ss");
  Enqueue(1);
  reporter().Flush();
  auto reqs = http_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].url, kTunnelURL);
  ASSERT_TRUE(reqs[0].proxy);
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
  EXPECT_EQ(reporter().Queued().size(), 1u);
}

TEST_F(ReporterTest, WorkingTunnelIsUsedAloneAndPortZeroForgetsIt) {
  reporter().SetTunnel(40123, "u", "p");
  Enqueue(1);
  reporter().Flush();
  ASSERT_EQ(http_.RequestCount(), 1u);
  EXPECT_TRUE(http_.Requests()[0].proxy);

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
  EXPECT_EQ(reporter().Queued().size(), 2u);
}

TEST_F(ReporterTest, UnreadableQueuedFilesAreDeleted) {
  Enqueue(1);
  const std::string dir = tmp_.Sub("data/reports");
  // Sorted before the real record: a link (never followed) and a folder.
  const std::string outside = tmp_.Sub("private.txt");
  ASSERT_TRUE(files::Write(outside, "not for the collector"));
  ASSERT_EQ(::symlink(outside.c_str(), files::Join(dir, "1-00000000.json").c_str()), 0);
  ASSERT_EQ(::mkdir(files::Join(dir, "1-00000001.json").c_str(), 0700), 0);
  ASSERT_EQ(reporter().Queued().size(), 3u);

  reporter().Flush();
  EXPECT_TRUE(reporter().Queued().empty());
  ASSERT_EQ(http_.RequestCount(), 1u);
  EXPECT_EQ(http_.Requests()[0].body.find("not for the collector"), std::string::npos);
  EXPECT_TRUE(files::Exists(outside));
}

TEST_F(ReporterTest, ConcurrentFlushesNeverSendAFileTwice) {
  Enqueue(3);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  http_.SetHandler([&](const net::HttpRequest&) -> Result<net::HttpResponse> {
    if (calls++ == 0) {
      entered.set_value();
      released.wait();
    }
    return Answer(204);
  });
  std::thread first([&] { reporter().Flush(); });
  entered.get_future().wait();
  reporter().Flush();  // returns at once; the running flush takes another pass
  release.set_value();
  first.join();

  const auto bodies = Bodies();
  EXPECT_EQ(bodies.size(), 3u);
  EXPECT_EQ(std::set<std::string>(bodies.begin(), bodies.end()).size(), 3u);
  EXPECT_TRUE(reporter().Queued().empty());
}

TEST_F(ReporterTest, FailuresInsideNeverReachTheCaller) {
  reporter().SetTail([]() -> std::vector<std::string> { throw std::runtime_error("tail broke"); });
  reporter().Report("crash", "x");
  reporter().WaitForTasks();
  reporter().EnqueueNow("crash", "x");
  EXPECT_TRUE(reporter().Queued().empty());

  reporter().SetTail({});
  Enqueue(2);
  http_.SetHandler([](const net::HttpRequest&) -> Result<net::HttpResponse> {
    throw std::runtime_error("client broke");
  });
  reporter().Flush();
  EXPECT_EQ(reporter().Queued().size(), 2u);
  // The failed flush left nothing behind that blocks the next one.
  http_.SetStatus(204);
  reporter().Flush();
  EXPECT_TRUE(reporter().Queued().empty());
}

TEST_F(ReporterTest, LoopFlushesEvery120SecondsUntilStopped) {
  Enqueue(1);
  std::mutex mu;
  std::condition_variable cv;
  int sent = 0;
  http_.SetHandler([&](const net::HttpRequest&) -> Result<net::HttpResponse> {
    std::lock_guard<std::mutex> lock(mu);
    ++sent;
    cv.notify_all();
    return Answer(204);
  });
  auto wait_sent = [&](int n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return sent >= n; });
  };
  StopSignal stop;
  std::thread loop([&] { reporter().Loop(&stop); });
  clock_.AwaitSleepers(1);
  clock_.Advance(120s);
  wait_sent(1);
  clock_.AwaitSleepers(1);  // the flush is over
  EXPECT_TRUE(reporter().Queued().empty());

  Enqueue(1);
  clock_.Advance(120s);
  wait_sent(2);
  clock_.AwaitSleepers(1);

  Enqueue(1);
  stop.Stop();
  loop.join();
  EXPECT_EQ(http_.RequestCount(), 2u);  // no last flush on stop
  EXPECT_EQ(reporter().Queued().size(), 1u);
}

// Random secrets of the kinds a profile holds, placed anywhere in the detail
// and in the tail lines, never reach a queue file.
TEST_F(ReporterTest, PropertyNoSecretReachesTheQueue) {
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
    for (const auto& s : secrets) EXPECT_EQ(bytes.find(s), std::string::npos) << s << "\n" << bytes;
  }
}

}  // namespace
}  // namespace mirakon::report
