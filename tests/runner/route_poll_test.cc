/*
 * Drives PollRoutesOnce and PollRoutes with a fake HTTP client and a fake clock. The one-shot
 * tests cover several things. They check the request sent to the local connections endpoint. A
 * body that decodes updates the RouteLog whatever the status, while a body that does not, or a
 * failed exchange, leaves the log as it was. Ports 0, -1 and 65536 send nothing. The loop fixture
 * runs PollRoutes on its own thread and records each request's fake-clock time. It shows a first
 * request after three seconds, then one every three seconds, and a stop that ends the wait.
 */
#include "runner/route_poll.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/mutex.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_http_client.h"

namespace mirakon::runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Fixture(const char* name) {
  auto body = files::Read(std::string(MIRAKON_TEST_DATA_DIR) + "/routes/" + name);
  EXPECT_TRUE(body) << body.error().text();
  return body ? *body : std::string();
}

// Builds a handler that answers every request with this status and body and echoes the request
// URL. The body is moved into the lambda, so each call copies it into the response.
fakes::FakeHttpClient::Handler Answer(int status, std::string body) {
  return [status, body = std::move(body)](const net::HttpRequest& req) -> Result<net::HttpResponse> {
    net::HttpResponse resp;
    resp.status = status;
    resp.body = body;
    resp.url = req.url;
    return resp;
  };
}

// One open connection with id "a". Polling it again shows whether the log still holds "a" as open
// or counts it anew.
constexpr const char* kOneOpen =
    R"({"connections":[{"id":"a","metadata":{"host":"example.com"},"chains":["proxy"],"rule":"final"}]})";

// The secret may appear only in the Authorization header. FailedExchangeChangesNothing checks that
// it never reaches error text.
const RoutePollOptions kOptions{.port = 9090, .secret = "s3cr3t-bearer"};

TEST(RoutePollTest, RequestShape) {
  fakes::FakeHttpClient http;
  http.SetHandler(Answer(200, Fixture("poll1.json")));
  fakes::FakeClock clock;
  RouteLog log(clock);
  ASSERT_TRUE(PollRoutesOnce(kOptions, http, log));

  const auto requests = http.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const net::HttpRequest& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "http://127.0.0.1:9090/connections");
  EXPECT_EQ(r.headers, (net::Headers{{"Authorization", "Bearer s3cr3t-bearer"}}));
  EXPECT_EQ(r.timeout, milliseconds(3000));
  EXPECT_FALSE(r.proxy.has_value());
  EXPECT_EQ(r.max_redirects, 0);
  EXPECT_TRUE(r.read_body);
  EXPECT_TRUE(r.body.empty());
  // The fixture's six connections yield five log entries.
  EXPECT_EQ(log.List().size(), 5u);
}

// Whatever the status, a body that decodes is a reply; one that does not
// changes nothing. "Forgets" shows in whether the open connection "a" counts
// again when the next reply lists it.
TEST(RoutePollTest, AnswersByBodyNotStatus) {
  // answer is the middle reply, and open_after is how many open ids remain after it.
  // count_after_next is the count for "a" after kOneOpen is polled once more. Take the 401 case:
  // its body decodes to an empty list, so "a" is forgotten (0 open) and then counted again (2). In
  // the 500 case "a" stays open, so the count stays at 1.
  struct Case {
    const char* name;
    net::HttpResponse answer;  // status and body
    bool ok;
    std::size_t open_after;
    int64_t count_after_next;
  };
  const Case kCases[] = {
      {"401 with a JSON error", {401, Fixture("unauthorized.json")}, true, 0, 2},
      {"200 with null connections", {200, Fixture("null_connections.json")}, true, 0, 2},
      {"200 without the key", {200, "{}"}, true, 0, 2},
      {"500 with the same list", {500, kOneOpen}, true, 1, 1},
      {"200 not JSON", {200, Fixture("not_json.txt")}, false, 1, 1},
      {"502 empty body", {502, ""}, false, 1, 1},
      {"200 wrong type", {200, R"({"connections":{"id":"a"}})"}, false, 1, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fakes::FakeClock clock;
    RouteLog log(clock);
    fakes::FakeHttpClient http;
    http.SetHandler(Answer(200, kOneOpen));
    ASSERT_TRUE(PollRoutesOnce(kOptions, http, log));
    const auto before = log.List();

    http.SetHandler(Answer(c.answer.status, c.answer.body));
    EXPECT_EQ(PollRoutesOnce(kOptions, http, log).has_value(), c.ok);
    // The middle reply never alters the listed entries, even when it forgets open ids.
    EXPECT_EQ(log.List(), before);
    EXPECT_EQ(log.OpenIdCountForTesting(), c.open_after);

    http.SetHandler(Answer(200, kOneOpen));
    ASSERT_TRUE(PollRoutesOnce(kOptions, http, log));
    ASSERT_EQ(log.List().size(), 1u);
    EXPECT_EQ(log.List()[0].count, c.count_after_next);
  }
}

TEST(RoutePollTest, FailedExchangeChangesNothing) {
  fakes::FakeClock clock;
  RouteLog log(clock);
  fakes::FakeHttpClient http;
  http.SetHandler(Answer(200, kOneOpen));
  ASSERT_TRUE(PollRoutesOnce(kOptions, http, log));
  http.SetHandler([](const net::HttpRequest&) -> Result<net::HttpResponse> {
    return Error("GET http://127.0.0.1:9090/connections: timed out");
  });
  // A failed exchange returns an error. Its text must not contain the secret, and the open id and
  // count stay unchanged.
  const Status st = PollRoutesOnce(kOptions, http, log);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(log.OpenIdCountForTesting(), 1u);
  EXPECT_EQ(log.List()[0].count, 1);
}

TEST(RoutePollTest, PortOutOfRangeSendsNothing) {
  for (int port : {0, -1, 65536}) {
    SCOPED_TRACE(port);
    fakes::FakeClock clock;
    RouteLog log(clock);
    fakes::FakeHttpClient http;
    EXPECT_FALSE(PollRoutesOnce({.port = port, .secret = "x"}, http, log));
    // Ports 0, -1 and 65536 are refused before any request reaches the client.
    EXPECT_EQ(http.RequestCount(), 0u);
  }
}

// Runs the poller on its own thread and always stops and joins it, also when
// an assertion ends the test early.
class PollLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = clock_.MonoNow();
    // This handler runs on the poller thread, inside the exchange.
    http_.SetHandler([this](const net::HttpRequest& req) -> Result<net::HttpResponse> {
      // The log must stay readable while an exchange is under way: a merge
      // that held its lock across the request would deadlock here.
      (void)log_.List();
      {
        // Records the fake time since SetUp under mu_ and wakes AwaitRequests.
        MutexLock lock(mu_);
        request_times_.push_back(clock_.MonoNow() - start_);
        cv_.NotifyAll();
      }
      // Then it answers exactly as kOneOpen would, with status 200.
      return Answer(200, kOneOpen)(req);
    });
    // The poller starts in SetUp, so every test begins with it running; TearDown stops and joins
    // it.
    thread_ = std::thread([this] { PollRoutes(kOptions, http_, clock_, stop_, log_); });
  }
  void TearDown() override {
    stop_.Stop();
    thread_.join();
  }

  // Waits (bounded, in real time) until the poller has made n requests and
  // gone back to sleep.
  bool AwaitRequests(std::size_t n) {
    // A real-time deadline of ten seconds bounds the wait, so a poller that never requests fails
    // the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    {
      MutexLock lock(mu_);
      while (request_times_.size() < n) {
        // WaitUntil returns false once the deadline has passed.
        if (!cv_.WaitUntil(mu_, deadline)) return false;
      }
    }
    // Also waits for the poller to sleep again, so the next Advance reaches that sleep and is not
    // lost.
    return clock_.AwaitSleepers(1);
  }
  std::vector<Duration> RequestTimes() {
    MutexLock lock(mu_);
    return request_times_;
  }

  fakes::FakeClock clock_;
  fakes::FakeHttpClient http_;
  RouteLog log_{clock_};
  StopSignal stop_;
  MonoTime start_;
  Mutex mu_;
  CondVar cv_;
  // One offset from start_ per request, in arrival order.
  std::vector<Duration> request_times_ GUARDED_BY(mu_);
  std::thread thread_;
};

TEST_F(PollLoopTest, FirstAfterThreeSecondsThenEveryThree) {
  // Waits for the first sleep before moving the clock, so the advance is not missed.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  // At 2999 ms, one millisecond short of three seconds, no request has been made yet.
  clock_.Advance(milliseconds(2999));
  EXPECT_EQ(http_.RequestCount(), 0u);
  clock_.Advance(milliseconds(1));
  ASSERT_TRUE(AwaitRequests(1));
  // The second wait began at 3 s: at 5 s there is still one request, and at 6 s the second
  // arrives.
  clock_.Advance(seconds(2));
  EXPECT_EQ(http_.RequestCount(), 1u);
  clock_.Advance(seconds(1));
  ASSERT_TRUE(AwaitRequests(2));
  clock_.Advance(seconds(3));
  ASSERT_TRUE(AwaitRequests(3));
  // The requests land at 3, 6 and 9 s, three seconds after each one before, because fake time does
  // not move during an exchange.
  EXPECT_EQ(RequestTimes(), (std::vector<Duration>{seconds(3), seconds(6), seconds(9)}));
  // The same open connection, listed three times, counted once.
  ASSERT_EQ(log_.List().size(), 1u);
  // "a" stays open across all three replies, so it is counted once.
  EXPECT_EQ(log_.List()[0].count, 1);
}

TEST_F(PollLoopTest, StopEndsTheWaitWithoutARequest) {
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  stop_.Stop();
  thread_.join();
  // Replaces the joined thread with a trivial one so TearDown's join has something joinable.
  thread_ = std::thread([] {});  // TearDown joins again
  // Moving well past three seconds after the stop still brings no request.
  clock_.Advance(seconds(10));
  EXPECT_EQ(http_.RequestCount(), 0u);
}

TEST_F(PollLoopTest, StopAfterRequestsEndsTheLoop) {
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(seconds(3));
  ASSERT_TRUE(AwaitRequests(1));
  stop_.Stop();
  thread_.join();
  thread_ = std::thread([] {});
  // After the stop, 30 more seconds bring no second request.
  clock_.Advance(seconds(30));
  EXPECT_EQ(http_.RequestCount(), 1u);
}

}  // namespace
}  // namespace mirakon::runner
