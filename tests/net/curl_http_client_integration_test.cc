/*
 * Runs each HTTP client case twice through gtest parameters: once with libcurl alone and once with
 * the layered client the app uses. A local CollectorServer records every request and answers from
 * a handler that each test can swap. The cases cover bodies and headers, status handling, the body
 * cap, both redirect modes, the single time-out, refused connections and ignoring proxy variables
 * in the environment. CurlProxyTest adds a TinyproxyRunner so requests can go through a real proxy
 * with Basic credentials. ScopedEnv changes the process environment for the length of one test.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fakes/collector_server.h"
#include "fakes/tinyproxy_runner.h"
#include "net/http_client.h"

namespace mirakon::net {
namespace {

using fakes::CollectorReply;
using fakes::CollectorServer;
using fakes::RecordedRequest;
using fakes::TinyproxyRunner;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // name_ keeps the pointer it is given, so the name must outlive the object; the tests pass
  // string literals. old_ stays empty when the variable was unset.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An unset variable is removed again rather than set to an empty value.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A loopback port nobody listens on: a server that started and stopped.
int ClosedPort() {
  // EXPECT_TRUE is used because gtest's ASSERT macros need a void function, and this one returns
  // the port.
  CollectorServer s;
  EXPECT_TRUE(s.Start());
  int port = s.port();
  s.Stop();
  return port;
}

// Every case runs against libcurl alone and against the client the app
// uses, whose own plain HTTP/1.1 client serves these http:// exchanges.
enum class Client { kCurl, kLayered };

// kCurl selects NewCurlHttpClient; any other value selects NewHttpClient.
std::unique_ptr<HttpClient> MakeClient(Client which) {
  return which == Client::kCurl ? NewCurlHttpClient() : NewHttpClient();
}

class CurlHttpClientTest : public ::testing::TestWithParam<Client> {
 protected:
  // Every test gets a fresh server. If it does not start, ASSERT in SetUp ends the test before its
  // body runs.
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  // The two headers set here are checked at the receiving end, and X-Extra also shows which
  // headers survive a redirect.
  HttpRequest Post(const std::string& path, std::string body) {
    HttpRequest req;
    req.method = "POST";
    req.url = server_.Url(path);
    req.headers = {{"Content-Type", "application/json"}, {"X-Extra", "one"}};
    req.body = std::move(body);
    return req;
  }

  CollectorServer server_;
  // GetParam can be used while the fixture is constructed, so each test gets the client its
  // parameter names.
  std::unique_ptr<HttpClient> client_ = MakeClient(GetParam());
};

TEST_P(CurlHttpClientTest, PostSendsBodyAndHeadersOnAClosingConnection) {
  // Above curl's 1 KiB threshold for "Expect: 100-continue".
  std::string body(5000, 'b');
  // Non-ASCII bytes and a newline must reach the server byte for byte.
  body += "\xe4\xb8\xad\n<end>";
  auto resp = client_->Do(Post("/report", body));
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 204);

  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const RecordedRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/report");
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("X-Extra"), "one");
  // The client asks for the connection to be closed after the exchange.
  EXPECT_EQ(r.Header("Connection"), "close");
  // No Expect header even above the threshold, so the client never waits for a 100 Continue.
  EXPECT_FALSE(r.HasHeader("Expect"));
}

TEST_P(CurlHttpClientTest, AnyStatusIsAnAnswerAndBodiesAreReadOrDropped) {
  // 404 and 500 come back as successful results with their status; only transport or protocol
  // failures are errors.
  for (int status : {200, 404, 500}) {
    SCOPED_TRACE(status);
    server_.SetHandler([status](const RecordedRequest&) {
      CollectorReply reply;
      reply.status = status;
      reply.body = "answer body";
      reply.headers = {{"X-Answer", "yes"}};
      return reply;
    });
    HttpRequest req;
    req.url = server_.Url("/x");
    auto resp = client_->Do(req);
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(resp->status, status);
    EXPECT_EQ(resp->body, "answer body");
    // url is the final URL, which is the request's own here because nothing redirects.
    EXPECT_EQ(resp->url, server_.Url("/x"));
    bool seen = false;
    for (const auto& [k, v] : resp->headers) seen |= k == "X-Answer" && v == "yes";
    EXPECT_TRUE(seen);

    // With read_body false the status is still reported, but the body comes back empty.
    req.read_body = false;
    resp = client_->Do(req);
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(resp->status, status);
    EXPECT_EQ(resp->body, "");
  }
}

TEST_P(CurlHttpClientTest, OversizedBodyFails) {
  server_.SetHandler([](const RecordedRequest&) {
    CollectorReply reply;
    reply.status = 200;
    reply.body = std::string(100000, 'x');
    return reply;
  });
  HttpRequest req;
  req.url = server_.Url("/big");
  // A 100000-byte body against a 1000-byte cap must fail, and the error must say "too large".
  req.max_body_bytes = 1000;
  auto resp = client_->Do(req);
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().text().find("too large"), std::string::npos);
}

TEST_P(CurlHttpClientTest, RedirectsAreFollowedLikeBrowsersDo) {
  struct Case {
    int status;
    const char* method_after;
    bool body_kept;
  };
  // 301-303 turn a POST into a GET without body; 307/308 repeat it.
  constexpr Case kCases[] = {
      {301, "GET", false}, {302, "GET", false}, {303, "GET", false},
      {307, "POST", true}, {308, "POST", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    // A fresh target per case, so its Requests() holds only this case's followed request.
    CollectorServer target;
    ASSERT_TRUE(target.Start());
    const std::string location = target.Url("/landed");
    // The handler captures c and location by reference; both stay alive for the whole Do call.
    server_.SetHandler([&](const RecordedRequest&) {
      CollectorReply reply;
      reply.status = c.status;
      reply.headers = {{"Location", location}};
      return reply;
    });
    auto resp = client_->Do(Post("/report", "{\"a\":1}"));
    ASSERT_TRUE(resp) << resp.error().text();
    // 204 is the target's default answer, because its handler was never replaced.
    EXPECT_EQ(resp->status, 204);
    EXPECT_EQ(resp->url, location);
    auto reqs = target.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method_after);
    EXPECT_EQ(reqs[0].target, "/landed");
    EXPECT_EQ(reqs[0].body, c.body_kept ? "{\"a\":1}" : "");
  }
}

TEST_P(CurlHttpClientTest, TenRedirectsAreFollowedAndTheEleventhFails) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers 204.
  server_.SetHandler([](const RecordedRequest& r) {
    CollectorReply reply;
    // substr(5) skips "/hop/". For example "/hop/3" gives 3 and redirects to "/hop/2", and a count
    // of 0 returns the default 204 reply.
    int n = std::stoi(r.target.substr(5));
    if (n > 0) {
      reply.status = 302;
      reply.headers = {{"Location", "/hop/" + std::to_string(n - 1)}};
    }
    return reply;
  });
  HttpRequest req;
  // Starting at 10 takes exactly ten redirects, which is allowed; starting at 11 needs eleven.
  req.url = server_.Url("/hop/10");
  auto resp = client_->Do(req);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 204);

  req.url = server_.Url("/hop/11");
  resp = client_->Do(req);
  ASSERT_FALSE(resp);
  // The error names the method and the URL first requested, not the hop where it stopped.
  EXPECT_NE(resp.error().text().find("GET " + req.url), std::string::npos) << resp.error().text();
}

TEST_P(CurlHttpClientTest, RedirectToAnotherSchemeFails) {
  server_.SetHandler([](const RecordedRequest&) {
    CollectorReply reply;
    reply.status = 302;
    // A redirect from http to a file: URL must end the exchange with an error.
    reply.headers = {{"Location", "file:///etc/passwd"}};
    return reply;
  });
  HttpRequest req;
  req.url = server_.Url("/x");
  EXPECT_FALSE(client_->Do(req));
}

// Same origin means the same scheme, host text and port. Capitals in the scheme and host still
// match, but localhost does not match 127.0.0.1.
TEST_P(CurlHttpClientTest, SameOriginRedirectsNeverLeaveTheOrigin) {
  CollectorServer other;
  ASSERT_TRUE(other.Start());
  const std::string port = std::to_string(server_.port());
  struct Case {
    const char* name;
    std::string location;
    int status;
    const char* method_after;  // nullptr: the redirect is refused
    bool body_kept;
  };
  const Case kCases[] = {
      {"relative path", "/landed", 307, "POST", true},
      {"absolute, same origin", server_.Url("/landed"), 308, "POST", true},
      {"scheme and host in capitals", "HTTP://127.0.0.1:" + port + "/landed", 302, "GET", false},
      {"303 on the same origin", "/landed", 303, "GET", false},
      {"another port", other.Url("/landed"), 307, nullptr, false},
      {"another name for the same host", "http://localhost:" + port + "/landed", 307, nullptr,
       false},
      {"another scheme", "https://127.0.0.1:" + port + "/landed", 307, nullptr, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // server_ keeps requests across loop turns, so the count taken before each case lets the
    // earlier ones be cut away.
    const std::size_t before = server_.RequestCount();
    server_.SetHandler([&](const RecordedRequest& r) {
      CollectorReply reply;
      // Only /report redirects. /landed gets the default 204, so a followed redirect ends there.
      if (r.target == "/report") {
        reply.status = c.status;
        reply.headers = {{"Location", c.location}};
      }
      return reply;
    });
    HttpRequest req = Post("/report", "{\"a\":1}");
    req.redirects = Redirects::kSameOrigin;
    auto resp = client_->Do(req);
    auto reqs = server_.Requests();
    reqs.erase(reqs.begin(), reqs.begin() + static_cast<long>(before));
    if (c.method_after == nullptr) {
      // A refused redirect leaves exactly the original POST on server_ and nothing on other.
      ASSERT_FALSE(resp) << resp->status;
      EXPECT_EQ(resp.error().text(), "POST " + req.url + ": redirect to another origin refused");
      EXPECT_EQ(reqs.size(), 1u);
      EXPECT_EQ(other.RequestCount(), 0u);
      continue;
    }
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(resp->status, 204);
    EXPECT_EQ(resp->url, server_.Url("/landed"));
    // The original POST and the followed request to /landed.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].method, c.method_after);
    EXPECT_EQ(reqs[1].target, "/landed");
    EXPECT_EQ(reqs[1].body, c.body_kept ? "{\"a\":1}" : "");
    EXPECT_EQ(reqs[1].Header("X-Extra"), "one");  // headers go along on the same origin
  }
}

TEST_P(CurlHttpClientTest, SameOriginRedirectsKeepTheHopLimitAndTheOneTimeOut) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers 204, /hang/N never answers.
  server_.SetHandler([](const RecordedRequest& r) {
    CollectorReply reply;
    // The "/hang/" prefix is six characters and "/hop/" is five; the substr call below skips
    // whichever one the target has.
    const bool hang = r.target.starts_with("/hang/");
    const int n = std::stoi(r.target.substr(hang ? 6 : 5));
    if (n > 0) {
      reply.status = 307;
      reply.headers = {{"Location", (hang ? "/hang/" : "/hop/") + std::to_string(n - 1)}};
    } else {
      // /hang/0 never answers, while /hop/0 answers with the default 204.
      reply.hang = hang;
    }
    return reply;
  });
  HttpRequest req;
  req.redirects = Redirects::kSameOrigin;
  req.url = server_.Url("/hop/10");
  auto resp = client_->Do(req);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 204);
  EXPECT_EQ(resp->url, server_.Url("/hop/0"));

  req.url = server_.Url("/hop/11");
  resp = client_->Do(req);
  ASSERT_FALSE(resp);
  // Starting at /hop/11, the hop after the tenth redirect is refused before it is sent.
  EXPECT_EQ(resp.error().text(), "GET " + req.url + ": more than 10 redirects");

  // Three quick hops, then silence: the time-out covers them all.
  req.url = server_.Url("/hang/3");
  // The 300 ms covers the whole chain, not each hop on its own.
  req.timeout = std::chrono::milliseconds(300);
  resp = client_->Do(req);
  ASSERT_FALSE(resp);
  // rfind with position 0 only matches at the start, so this checks that the text begins with "GET
  // <url>: ".
  EXPECT_EQ(resp.error().text().rfind("GET " + req.url + ": ", 0), 0u) << resp.error().text();
  // 11 answers, 11 before the refusal, 3 hops and the silent one.
  EXPECT_EQ(server_.RequestCount(), 11u + 11u + 4u);
}

TEST_P(CurlHttpClientTest, OneTimeOutBoundsTheWholeExchange) {
  server_.SetHandler([](const RecordedRequest&) {
    CollectorReply reply;
    reply.hang = true;
    return reply;
  });
  HttpRequest req = Post("/slow", "x");
  // The server never answers, so only the 200 ms limit can end the exchange.
  req.timeout = std::chrono::milliseconds(200);
  auto resp = client_->Do(req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text().rfind("POST " + req.url + ": ", 0), 0u) << resp.error().text();
}

TEST_P(CurlHttpClientTest, RefusedConnectionIsAnError) {
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  auto resp = client_->Do(req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text().rfind("GET " + req.url + ": ", 0), 0u) << resp.error().text();
}

// The request sets no proxy, while every common proxy variable points at a dead port. Success,
// with one request on the server, shows the environment was ignored.
TEST_P(CurlHttpClientTest, NoProxyMeansNoneFromTheEnvironmentEither) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort());
  ScopedEnv a("http_proxy", dead);
  ScopedEnv b("HTTP_PROXY", dead);
  ScopedEnv c("ALL_PROXY", dead);
  ScopedEnv d("all_proxy", dead);
  auto resp = client_->Do(Post("/direct", "x"));
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 204);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// Same parameters as the base fixture, with a real proxy started after the collector server in
// each SetUp.
class CurlProxyTest : public CurlHttpClientTest {
 protected:
  void SetUp() override {
    CurlHttpClientTest::SetUp();
    // Letters and digits only, as TinyproxyRunner requires for its config line.
    Status st = proxy_.Start("tunneluser", "Pa55word123");
    ASSERT_TRUE(st) << st.error().text();
  }

  HttpRequest Proxied(const std::string& user, const std::string& pass) {
    HttpRequest req = Post("/report", "{\"via\":\"proxy\"}");
    // The proxy address and its Basic credentials; the target stays the collector server.
    req.proxy = HttpProxy{proxy_.Address(), user, pass};
    return req;
  }

  TinyproxyRunner proxy_;
};

TEST_P(CurlProxyTest, LoopbackTargetGoesThroughTheProxyWithBasicAuth) {
  // Even a NO_PROXY that names the target must not bypass the proxy.
  ScopedEnv no_proxy("NO_PROXY", "127.0.0.1,localhost");
  ScopedEnv no_proxy_lower("no_proxy", "127.0.0.1,localhost");
  auto resp = client_->Do(Proxied("tunneluser", "Pa55word123"));
  // The proxy's log is added to failure messages to show what it saw.
  ASSERT_TRUE(resp) << resp.error().text() << "\n" << proxy_.Log();
  EXPECT_EQ(resp->status, 204);
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "{\"via\":\"proxy\"}");
  EXPECT_EQ(reqs[0].Header("X-Extra"), "one");
  // The proxy credentials must never reach the target server.
  EXPECT_FALSE(reqs[0].HasHeader("Proxy-Authorization"));
  // The absolute URL in the proxy's log shows the request really passed through the proxy.
  EXPECT_NE(proxy_.Log().find("POST " + server_.Url("/report")), std::string::npos) << proxy_.Log();
}

TEST_P(CurlProxyTest, WrongProxyPasswordIsRefusedByTheProxy) {
  // Without a body: tinyproxy closes before reading one, and the unread bytes
  // would reset the connection before its 407 is read.
  HttpRequest req = Proxied("tunneluser", "wrong");
  req.method = "GET";
  req.body.clear();
  auto resp = client_->Do(req);
  ASSERT_TRUE(resp) << resp.error().text();
  // tinyproxy answers 407 without credentials and 401 for wrong ones.
  EXPECT_TRUE(resp->status == 407 || resp->status == 401) << resp->status;
  // A refused login never reaches the target.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_P(CurlProxyTest, UnreachableProxyFailsWithoutShowingItsPassword) {
  HttpRequest req = Proxied("tunneluser", "Pa55word123");
  // Same credentials, but pointed at a port nobody listens on.
  req.proxy->address = "http://127.0.0.1:" + std::to_string(ClosedPort());
  auto resp = client_->Do(req);
  ASSERT_FALSE(resp);
  // The error text may name the proxy, but never its password.
  EXPECT_EQ(resp.error().text().find("Pa55word123"), std::string::npos) << resp.error().text();
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// The suffix gtest adds to each instantiated test's name.
std::string ClientName(const ::testing::TestParamInfo<Client>& info) {
  return info.param == Client::kCurl ? "Curl" : "Layered";
}

// Each suite runs once per client, so every case above is checked against both.
INSTANTIATE_TEST_SUITE_P(Clients, CurlHttpClientTest,
                         ::testing::Values(Client::kCurl, Client::kLayered), ClientName);
INSTANTIATE_TEST_SUITE_P(Clients, CurlProxyTest, ::testing::Values(Client::kCurl, Client::kLayered),
                         ClientName);

}  // namespace
}  // namespace mirakon::net
