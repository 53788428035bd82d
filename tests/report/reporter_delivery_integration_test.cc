// Delivery against real parts on loopback: collectors that record what they
// receive, and tinyproxy standing in for the core's authenticated proxy port.
#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/collector_server.h"
#include "fakes/fake_clock.h"
#include "fakes/temp_dir.h"
#include "fakes/tinyproxy_runner.h"
#include "report/reporter.h"

namespace mirakon::report {
namespace {

using namespace std::chrono_literals;
using fakes::CollectorReply;
using fakes::CollectorServer;
using fakes::FakeClock;
using fakes::RecordedRequest;
using fakes::TempDir;
using fakes::TinyproxyRunner;

// The credentials the proxy is started with in SetUp; a reporter given another password is refused
// by the proxy, which the second fall-through case relies on.
constexpr char kUser[] = "coreuser";
constexpr char kPass[] = "CorePass42";

class ReporterDeliveryTest : public ::testing::Test {
 protected:
  // All three servers start before any reporter is built, because NewReporter takes their URLs; a
  // proxy that fails to start aborts the test with its error text.
  void SetUp() override {
    ASSERT_TRUE(tunnel_.Start());
    ASSERT_TRUE(direct_.Start());
    Status st = proxy_.Start(kUser, kPass);
    ASSERT_TRUE(st) << st.error().text();
  }

  // Points the tunnel and direct routes at the two loopback collectors and uses the fake clock;
  // the default empty token means no X-Report-Token header is sent.
  std::unique_ptr<Reporter> NewReporter(std::string token = "") {
    ReporterOptions o;
    o.dir = tmp_.Sub("reports");
    o.platform = "linux";
    o.client_version = "1.1.1";
    o.core_version = "1.14.3-mirakon.1";
    o.install_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    o.tunnel_url = tunnel_.Url("/report");
    o.direct_url = direct_.Url("/api/report");
    o.token = std::move(token);
    o.clock = &clock_;
    return std::make_unique<Reporter>(o);
  }

  // One report queued; returns its bytes.
  std::string EnqueueOne(Reporter& r) {
    r.EnqueueNow("connect_fail", "dial 10.1.2.3:443: i/o timeout");
    auto queue = r.Queued();
    EXPECT_EQ(queue.size(), 1u);
    // The last queued path holds the new report, whose bytes the collectors must receive
    // unchanged; an empty queue gives an empty string once the size check has failed.
    return queue.empty() ? "" : *files::Read(queue.back());
  }

  TempDir tmp_;
  FakeClock clock_;
  CollectorServer tunnel_;
  CollectorServer direct_;
  TinyproxyRunner proxy_;
};

TEST_F(ReporterDeliveryTest, TunnelThroughAuthenticatedProxyCarriesTheFileUnchanged) {
  auto r = NewReporter();
  r->SetTunnel(proxy_.port(), kUser, kPass);
  const std::string bytes = EnqueueOne(*r);
  r->Flush();

  auto got = tunnel_.Requests();
  ASSERT_EQ(got.size(), 1u) << proxy_.Log();
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/report");
  EXPECT_EQ(got[0].body, bytes);
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  EXPECT_FALSE(got[0].HasHeader("X-Report-Token"));  // empty build token
  EXPECT_FALSE(got[0].HasHeader("Proxy-Authorization"));
  // The proxy's log must show a POST of the full tunnel URL, the form a client uses through a
  // proxy, so the request went via the proxy rather than straight to the collector.
  EXPECT_NE(proxy_.Log().find("POST " + tunnel_.Url("/report")), std::string::npos);
  EXPECT_EQ(direct_.RequestCount(), 0u);
  EXPECT_TRUE(r->Queued().empty());
}

TEST_F(ReporterDeliveryTest, FailedTunnelFallsThroughToDirectInTheSameAttempt) {
  struct Case {
    const char* name;
    int tunnel_status;
    const char* pass;
  };
  const Case kCases[] = {
      {"tunnel collector answers 500", 500, kPass},
      {"proxy refuses the password", 204, "wrong"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tunnel_.SetStatus(c.tunnel_status);
    // The collectors outlive each case, so their counts are taken first and only the growth is
    // checked.
    const std::size_t tunnel_before = tunnel_.RequestCount();
    const std::size_t direct_before = direct_.RequestCount();
    auto r = NewReporter("tok_0123456789abcdefghijklmnopqrstuvwxyzABC");
    r->SetTunnel(proxy_.port(), kUser, c.pass);
    const std::string bytes = EnqueueOne(*r);
    r->Flush();
    auto got = direct_.Requests();
    ASSERT_EQ(got.size(), direct_before + 1);
    EXPECT_EQ(got.back().target, "/api/report");
    EXPECT_EQ(got.back().body, bytes);
    EXPECT_EQ(got.back().Header("X-Report-Token"), "tok_0123456789abcdefghijklmnopqrstuvwxyzABC");
    // Worked: a 500 from the tunnel collector means it saw 1 request; a refused password stops at
    // the proxy, so it saw 0.
    EXPECT_EQ(tunnel_.RequestCount() - tunnel_before, c.tunnel_status == 500 ? 1u : 0u);
    EXPECT_TRUE(r->Queued().empty());
  }
}

TEST_F(ReporterDeliveryTest, CollectorAnswersDecide) {
  struct Case {
    const char* name;
    CollectorServer::Handler handler;
    bool accepted;
    std::size_t requests;  // received by the direct collector
  };
  auto status = [](int s) {
    return [s](const RecordedRequest&) {
      CollectorReply reply;
      reply.status = s;
      return reply;
    };
  };
  // Only the first target is redirected; the follow-up to the new path gets the handler's default
  // reply, which these cases count as accepted, giving two requests.
  auto redirect = [](int s) {
    return [s](const RecordedRequest& req) {
      CollectorReply reply;
      if (req.target == "/api/report") {
        reply.status = s;
        reply.headers = {{"Location", "/api/report/v2"}};
      }
      return reply;
    };
  };
  // A collector on another port: another origin, which must get nothing,
  // neither the record nor the token.
  CollectorServer elsewhere;
  ASSERT_TRUE(elsewhere.Start());
  auto redirect_elsewhere = [&](int s) {
    return [s, to = elsewhere.Url("/api/report")](const RecordedRequest&) {
      CollectorReply reply;
      reply.status = s;
      reply.headers = {{"Location", to}};
      return reply;
    };
  };
  const Case kCases[] = {
      {"204", status(204), true, 1},
      {"404", status(404), false, 1},
      {"500", status(500), false, 1},
      {"307 to a 204", redirect(307), true, 2},
      {"302 to a 204", redirect(302), true, 2},
      {"307 to another origin", redirect_elsewhere(307), false, 1},
      {"308 to another origin", redirect_elsewhere(308), false, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh collector and folder per case keep the request count and the queue to that case;
    // only the direct route is set.
    CollectorServer direct;
    ASSERT_TRUE(direct.Start());
    direct.SetHandler(c.handler);
    TempDir dir;
    ReporterOptions o;
    o.dir = dir.path();
    o.direct_url = direct.Url("/api/report");
    o.token = "tok_0123456789abcdefghijklmnopqrstuvwxyzABC";
    o.clock = &clock_;
    Reporter r(o);
    r.EnqueueNow("other", "x");
    r.Flush();
    EXPECT_EQ(direct.RequestCount(), c.requests);
    // Worked: a 404 leaves the file queued after one request, while a 307 to a 204 empties the
    // queue after two.
    EXPECT_EQ(r.Queued().empty(), c.accepted);
  }
  // Checked once after all cases, since both cross-origin cases point at this one collector.
  EXPECT_EQ(elsewhere.RequestCount(), 0u);
}

}  // namespace
}  // namespace mirakon::report
