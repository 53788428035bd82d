/*
 * Integration tests for the app's own HTTP/1.1 client returned by NewPlainHttpClient. ScriptedPeer
 * sends fixed bytes, including broken and stalling replies, to exercise parsing, errors and
 * time-outs over a real socket. CollectorServer plays both the proxy and the target, and
 * FakeHttpClient stands in as the TLS client that https exchanges are handed to. The checks cover
 * error texts that match libcurl's, name lookup, refusing line breaks in requests, and passing
 * https hops on with the remaining redirect budget and time, but without credentials.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "fakes/collector_server.h"
#include "fakes/fake_http_client.h"
#include "net/http_client.h"

namespace mirakon::net {
namespace {

using std::chrono::milliseconds;

// A loopback peer that answers each connection with the bytes it is given,
// after reading the request's head, and then closes or stays silent until
// stopped: the misbehaving servers a real one never is.
class ScriptedPeer {
 public:
  // Binding to port 0 lets the kernel pick the port, which getsockname then reads back.
  ScriptedPeer(std::string reply, bool hold_open) : reply_(std::move(reply)), hold_(hold_open) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listen_, 8), 0);
    EXPECT_EQ(::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    // Writing to wake_[1] makes wake_[0] readable, and every Wait treats that as the stop.
    EXPECT_EQ(::pipe(wake_), 0);
    // The thread starts last, after every field it reads has been set.
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    (void)!::write(wake_[1], "x", 1);
    // The thread is joined before its descriptors are closed.
    thread_.join();
    for (int fd : {listen_, wake_[0], wake_[1]}) ::close(fd);
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The head of the last connection's request, copied under mu_ because Serve writes it from its
  // own thread.
  std::string Request() {
    MutexLock lock(mu_);
    return request_;
  }

 private:
  // Waits for `fd` or the stop; false on the stop.
  bool Wait(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Blocks with no time limit. It returns false when poll fails or the pipe is readable, even if
    // fd is ready too, so a stop always wins.
    return ::poll(p, 2, -1) > 0 && (p[1].revents & POLLIN) == 0;
  }
  void Serve() {
    // Connections are served one at a time, in the order they were accepted.
    while (Wait(listen_)) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      std::string got;
      char buf[4096];
      // Reads only up to the blank line that ends the request head; a request body is never waited
      // for. A read of 0 or an error stops early.
      while (got.find("\r\n\r\n") == std::string::npos && Wait(fd)) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      {
        MutexLock lock(mu_);
        request_ = got;
      }
      (void)!::write(fd, reply_.data(), reply_.size());
      // With hold_ set, the connection stays open until the stop, so the client sees silence
      // instead of a close.
      if (hold_) (void)Wait(wake_[0]);
      ::close(fd);
    }
  }

  std::string reply_;
  bool hold_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  Mutex mu_;
  std::string request_ GUARDED_BY(mu_);
};

// A loopback port nobody listens on: a server that started and stopped.
int ClosedPort() {
  fakes::CollectorServer s;
  EXPECT_TRUE(s.Start());
  int port = s.port();
  s.Stop();
  return port;
}

TEST(PlainHttpClientTest, ReadsWhatPeersSendAndRefusesWhatIsBroken) {
  struct Case {
    const char* name;
    std::string reply;
    int status;          // 0: the exchange fails
    const char* result;  // the body, or the error after "GET <url>: "
  };
  // Worked limits: 9 declared minus 3 sent leaves 6 bytes. A 5000-byte body exceeds the 4096-byte
  // cap set below, and the 100000-byte header line exceeds the limit on the response head.
  const Case kCases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", 200, "body"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 200,
       "abcde"},
      {"until close", "HTTP/1.0 500 Oops\r\n\r\nall of it", 500, "all of it"},
      {"nothing", "", 0, "Empty reply from server"},
      {"garbage", "hello there\r\n\r\n", 0, "Weird server reply"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", 0,
       "transfer closed with 6 bytes remaining to read"},
      {"oversized head", "HTTP/1.1 200 OK\r\nX: " + std::string(100000, 'h') + "\r\n\r\n", 0,
       "Too large response headers"},
      {"oversized body", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'),
       0, "response body too large"},
  };
  // Without a TLS client this client can only speak http.
  auto client = NewPlainHttpClient(nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh peer per case that closes after replying, which the until-close body needs.
    ScriptedPeer peer(c.reply, /*hold_open=*/false);
    HttpRequest req;
    req.url = peer.Url("/x");
    req.max_body_bytes = 4096;
    auto resp = client->Do(req);
    if (c.status == 0) {
      ASSERT_FALSE(resp) << resp->status;
      EXPECT_EQ(resp.error().text(), "GET " + req.url + ": " + c.result);
      continue;
    }
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->body, c.result);
    // The request line uses the path alone, and Host carries the address and port.
    EXPECT_EQ(peer.Request().rfind("GET /x HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u) << peer.Request();
  }
}

TEST(PlainHttpClientTest, APeerThatStallsRunsIntoTheTimeOut) {
  const std::string kStalls[] = {
      "",                                                    // never answers
      "HTTP/1.1 200 OK\r\nContent-Le",                       // stops inside the head
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome",  // stops inside the body
  };
  auto client = NewPlainHttpClient(nullptr);
  for (const auto& reply : kStalls) {
    SCOPED_TRACE(reply);
    // The peer stays silent after its bytes, so only the 200 ms limit can end the exchange.
    ScriptedPeer peer(reply, /*hold_open=*/true);
    HttpRequest req;
    req.url = peer.Url("/slow");
    req.timeout = milliseconds(200);
    auto resp = client->Do(req);
    ASSERT_FALSE(resp) << resp->status;
    // The error gives the elapsed milliseconds, matched by \d+, and the bytes received, which
    // equals the reply's size because the peer sent all of it.
    const std::regex want("GET " + req.url + ": Operation timed out after \\d+ milliseconds with " +
                          std::to_string(reply.size()) + " bytes received");
    EXPECT_TRUE(std::regex_match(resp.error().text(), want)) << resp.error().text();
  }
}

TEST(PlainHttpClientTest, ProxyGetsTheAbsoluteTargetAndBasicCredentials) {
  // The collector answers 204 by default and records what a proxy would receive.
  fakes::CollectorServer proxy;
  ASSERT_TRUE(proxy.Start());
  struct Case {
    const char* user;
    const char* password;
    const char* authorization;  // nullptr: no header
  };
  // "user:pass" and "Aladdin:open sesame" in RFC 7617's Base64.
  constexpr Case kCases[] = {
      {"user", "pass", "Basic dXNlcjpwYXNz"},
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"", "", nullptr},
  };
  auto client = NewPlainHttpClient(nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.user);
    HttpRequest req;
    // The host is only named in the request. The exchange succeeds because the connection goes to
    // the proxy.
    req.url = "http://www.example.test/generate_204?q=1";
    req.proxy = HttpProxy{proxy.Url(""), c.user, c.password};
    auto resp = client->Do(req);
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(resp->status, 204);
    // back() is the request just sent, since the proxy keeps the requests of earlier cases.
    const auto sent = proxy.Requests().back();
    // A proxy gets the full URL as the request target.
    EXPECT_EQ(sent.target, req.url);
    // No port in Host, because the URL has none.
    EXPECT_EQ(sent.Header("Host"), "www.example.test");
    // An empty user and password mean no Proxy-Authorization header at all.
    EXPECT_EQ(sent.HasHeader("Proxy-Authorization"), c.authorization != nullptr);
    if (c.authorization != nullptr) {
      EXPECT_EQ(sent.Header("Proxy-Authorization"), c.authorization);
    }
  }
}

TEST(PlainHttpClientTest, RefusedConnectionReadsAsLibcurlWouldSayIt) {
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  // The same request goes to both clients, so their errors can be compared text for text.
  auto plain = NewPlainHttpClient(nullptr)->Do(req);
  auto curl = NewCurlHttpClient()->Do(req);
  ASSERT_FALSE(plain);
  ASSERT_FALSE(curl);
  // Only the milliseconds it took may differ.
  const std::regex ms("after \\d+ ms");
  EXPECT_EQ(std::regex_replace(plain.error().text(), ms, "after N ms"),
            std::regex_replace(curl.error().text(), ms, "after N ms"));
}

TEST(PlainHttpClientTest, NamesAreLookedUp) {
  fakes::CollectorServer server;
  ASSERT_TRUE(server.Start());
  HttpRequest req;
  req.url = "http://localhost:" + std::to_string(server.port()) + "/named";
  auto resp = NewPlainHttpClient(nullptr)->Do(req);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 204);
  ASSERT_EQ(server.RequestCount(), 1u);
  // Host keeps the name as written plus the port, not the resolved address.
  EXPECT_EQ(server.Requests()[0].Header("Host"), "localhost:" + std::to_string(server.port()));

  // The .invalid name can never resolve, so the error text comes from the failed lookup.
  req.url = "http://no-such-host.invalid/";
  resp = NewPlainHttpClient(nullptr)->Do(req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text(),
            "GET " + req.url + ": Could not resolve host: no-such-host.invalid");
}

// A CR LF in a header value, a header name or the method is refused before any connection, so the
// server sees nothing.
TEST(PlainHttpClientTest, LineBreaksCannotSmuggleHeadersOrRequests) {
  fakes::CollectorServer server;
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* name;
    std::string method;
    Headers headers;
    const char* error;
  };
  const Case kCases[] = {
      {"value", "GET", {{"X-A", "1\r\nX-Injected: 2"}}, "invalid header"},
      {"name", "GET", {{"X-A\r\nX-B", "1"}}, "invalid header"},
      {"method", "GET /evil HTTP/1.1\r\n\r\nGET", {}, "invalid method"},
  };
  auto client = NewPlainHttpClient(nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpRequest req;
    req.method = c.method;
    req.url = server.Url("/x");
    req.headers = c.headers;
    auto resp = client->Do(req);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().text(), req.method + " " + req.url + ": " + c.error);
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(PlainHttpClientTest, TlsExchangesGoToTheTlsClientWithWhatIsLeft) {
  fakes::FakeHttpClient tls;
  // The fake TLS client fails for paths ending in /fail and otherwise answers 200, echoing the
  // URL.
  tls.SetHandler([](const HttpRequest& r) -> Result<HttpResponse> {
    if (r.url.ends_with("/fail")) return Error(r.method + " " + r.url + ": certificate refused");
    HttpResponse resp;
    resp.status = 200;
    resp.url = r.url;
    return resp;
  });
  fakes::CollectorServer server;
  ASSERT_TRUE(server.Start());
  server.SetHandler([](const fakes::RecordedRequest& r) {
    fakes::CollectorReply reply;
    reply.status = 302;
    // Every request is redirected to the same path on an https host.
    reply.headers = {{"Location", "https://secure.test" + r.target}};
    return reply;
  });
  auto client = NewPlainHttpClient(&tls);

  HttpRequest direct;
  direct.url = "https://secure.test/direct";
  // An https URL goes to the TLS client unchanged.
  auto resp = client->Do(direct);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->url, direct.url);

  HttpRequest redirected;
  redirected.method = "POST";
  redirected.body = "data";
  redirected.headers = {{"Authorization", "Bearer s3cret"}, {"X-Kept", "1"}};
  redirected.url = server.Url("/moved");
  redirected.max_redirects = 4;
  resp = client->Do(redirected);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->url, "https://secure.test/moved");
  const HttpRequest handed = tls.Requests().back();
  EXPECT_EQ(handed.method, "GET");  // a 302 turns a POST into a GET
  EXPECT_EQ(handed.body, "");
  // One hop was spent on the 302, so 4 becomes 3.
  EXPECT_EQ(handed.max_redirects, 3);
  // The TLS client gets only the time that is left.
  EXPECT_LE(handed.timeout, redirected.timeout);
  const Headers kept = {{"X-Kept", "1"}};  // credentials stay with their origin
  EXPECT_EQ(handed.headers, kept);

  redirected.url = server.Url("/fail");
  resp = client->Do(redirected);
  ASSERT_FALSE(resp);
  // The TLS client's error starts with the GET it was handed, but the caller sees its own POST and
  // URL in front of the reason.
  EXPECT_EQ(resp.error().text(), "POST " + redirected.url + ": certificate refused");
  // Three handoffs: the direct request, /moved and /fail.
  EXPECT_EQ(tls.RequestCount(), 3u);

  // Without a TLS client, nothing is sent in the clear instead.
  auto plain_only = NewPlainHttpClient(nullptr);
  // With no TLS client, an https URL fails instead of being sent in plain text.
  EXPECT_FALSE(plain_only->Do(direct));
  redirected.url = server.Url("/moved");
  resp = plain_only->Do(redirected);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text(), "POST " + redirected.url + ": redirect to https refused");
}

}  // namespace
}  // namespace mirakon::net
