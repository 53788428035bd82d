// Connectivity checks against HTTP servers on loopback, and the core check
// through a real tinyproxy standing in for the core's authenticated proxy
// port.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "fakes/collector_server.h"
#include "fakes/fake_clock.h"
#include "fakes/tinyproxy_runner.h"
#include "runner/health_check.h"

namespace mirakon::runner {
namespace {

using fakes::CollectorReply;
using fakes::CollectorServer;
using fakes::RecordedRequest;

// These credentials are shared by the tinyproxy instance and CoreEndpoints.
// DeadProxyIsAFailedCoreCheck checks that the password never shows up in error text.
constexpr char kUser[] = "r0a1b2c3d4e5f";
constexpr char kPass[] = "0123456789abcdef0123456789abcdef";

class HealthCheckIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Requests sent through a proxy carry an absolute URL as their target, and direct requests
    // carry only the path. Cutting the scheme and authority lets one route table serve both. /hang
    // never answers, which exercises the timeout.
    server_.SetHandler([](const RecordedRequest& req) {
      CollectorReply r;
      std::string path = req.target;
      if (auto p = path.find("://"); p != std::string::npos) {
        path = path.substr(path.find('/', p + 3));
      }
      if (path == "/generate_204") {
        r.status = 204;
      } else if (path == "/moved") {
        r.status = 302;
        r.headers = {{"Location", "/final"}};
      } else if (path == "/final") {
        r.status = 200;
        r.body = "<html>portal</html>";
      } else if (path == "/hang") {
        r.hang = true;
      } else {
        r.status = 404;
      }
      return r;
    });
    ASSERT_TRUE(server_.Start());
  }

  // All four probe URLs point at this one local server. cn_portal uses /moved, so the mainland
  // check has to follow a redirect.
  HealthChecker Checker(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    return HealthChecker({.clock = &clock_,
                          .urls = {.core = server_.Url("/generate_204"),
                                   .foreign = server_.Url("/generate_204"),
                                   .cn_portal = server_.Url("/moved"),
                                   .cn_check = server_.Url("/generate_204")},
                          .timeout = timeout});
  }

  fakes::FakeClock clock_;
  CollectorServer server_;
};

TEST_F(HealthCheckIntegrationTest, DirectAnswers) {
  struct Case {
    const char* path;
    const char* error;  // nullptr: success
  };
  // Each path maps to the exact error text DirectGet must return, or nullptr when it must succeed.
  const Case kCases[] = {
      {"/generate_204", nullptr},
      {"/moved", nullptr},  // 302, then 200
      {"/missing", "status 404"},
  };
  HealthChecker checker = Checker();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    Status st = checker.DirectGet(server_.Url(c.path));
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
    }
  }
  auto reqs = server_.Requests();
  // Four requests arrive: /generate_204, /moved, the redirect target /final, then /missing. Index
  // 2 proves the Location header was followed.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].target, "/final");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_TRUE(r.body.empty());
  }
}

// The timeout is 300 ms and the real-time bound is 5 s, so a timeout that is ignored shows up as a
// failure. The error must name the URL it was fetching.
TEST_F(HealthCheckIntegrationTest, ServerThatNeverAnswersTimesOut) {
  HealthChecker checker = Checker(std::chrono::milliseconds(300));
  const auto began = std::chrono::steady_clock::now();
  Status st = checker.DirectGet(server_.Url("/hang"));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find(server_.Url("/hang")), std::string::npos)
      << st.error().text();
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(HealthCheckIntegrationTest, ProbeGoesThroughTheAuthenticatedProxy) {
  fakes::TinyproxyRunner proxy;
  Status started = proxy.Start(kUser, kPass);
  ASSERT_TRUE(started) << started.error().text();
  const CoreEndpoints core{.port = proxy.port(), .user = kUser, .pass = kPass};

  // In ProbeAll only the core check goes through the proxy. The foreign and mainland checks reach
  // the server directly.
  Health h = Checker().ProbeAll(core);
  EXPECT_TRUE(h.Healthy()) << h.errors << "\n" << proxy.Log();
  EXPECT_TRUE(h.cn);
  EXPECT_EQ(h.errors, "");
  EXPECT_GE(h.latency_ms, 0);
  // The core check reached the server through the proxy, which strips its
  // own authorization.
  EXPECT_NE(proxy.Log().find("GET " + server_.Url("/generate_204")), std::string::npos)
      << proxy.Log();
  // No request that reached the server carries Proxy-Authorization, so the credentials stop at the
  // proxy.
  for (const auto& r : server_.Requests()) EXPECT_FALSE(r.HasHeader("Proxy-Authorization"));

  CoreEndpoints wrong = core;
  wrong.pass = "nope";
  // A wrong password gets the proxy's own refusal, which surfaces as a status and not a transport
  // error.
  Status st = Checker().Probe(wrong, server_.Url("/generate_204"));
  ASSERT_FALSE(st);
  // tinyproxy refuses with 401 where the core answers 407: either is the
  // proxy's refusal, not a transport error.
  EXPECT_TRUE(st.error().text() == "status 401" || st.error().text() == "status 407")
      << st.error().text();

  // A 404 from the target, fetched through a working proxy, is reported in the same "status N"
  // form as a direct fetch.
  Status missing = Checker().Probe(core, server_.Url("/missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "status 404");
}

TEST_F(HealthCheckIntegrationTest, DeadProxyIsAFailedCoreCheck) {
  HealthChecker checker = Checker(std::chrono::milliseconds(500));
  // Nothing listens on port 1 of the loopback address.
  Health h = checker.ProbeAll({.port = 1, .user = kUser, .pass = kPass});
  // Only the core check needs the proxy, so the foreign check still succeeds directly while the
  // core check fails.
  EXPECT_FALSE(h.core);
  EXPECT_TRUE(h.foreign);
  // A transport error keeps the "core: " prefix and the "GET <url>: " text of the failed request.
  EXPECT_TRUE(h.errors.starts_with("core: GET " + server_.Url("/generate_204") + ": "))
      << h.errors;
  EXPECT_EQ(h.errors.find(kPass), std::string::npos);
  // This is the reason text given when the core check fails.
  EXPECT_EQ(h.Reason(), "连不上 VPN 服务器");
}

}  // namespace
}  // namespace mirakon::runner
