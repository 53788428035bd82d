// Runs the stand-in core for real against a loopback upstream, with the
// configuration the generator writes for macOS (its ports set to 0, so the
// system picks free ones, read back from the core's start lines). Every core
// is started in a process group of its own that the test kills when it ends,
// also when it fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "fakes/collector_server.h"
#include "fakes/running.h"
#include "fakes/temp_dir.h"
#include "net/http_client.h"
#include "platform/process.h"

extern char** environ;

namespace mirakon::fakes {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kStandinCore[] = MIRAKON_STANDIN_CORE;
constexpr char kGoldenConfig[] = MIRAKON_TEST_DATA_DIR "/config_macos_smart.json";
constexpr char kUser[] = "r3f9a0c12d4e5";
constexpr char kPass[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr char kSecret[] = "9a8b7c6d5e4f30211203f4e5d6c7b8a9";

// The generated macOS configuration with every port 0 and, for `no_tun`,
// the loopback mixed inbound "tun-in" (no users) in place of the interface.
std::string TestConfig(bool no_tun) {
  auto text = files::Read(kGoldenConfig);
  EXPECT_TRUE(text) << text.error().text();
  auto doc = json::Parse(text ? *text : "{}");
  EXPECT_TRUE(doc);
  json::Json c = doc.value_or(json::Json::object());
  for (auto& in : c["inbounds"]) {
    if (in["tag"] == "report-in") in["listen_port"] = 0;
    if (in["tag"] == "tun-in" && no_tun) {
      in = {{"type", "mixed"}, {"tag", "tun-in"}, {"listen", "127.0.0.1"}, {"listen_port", 0}};
    }
  }
  c["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:0";
  return json::Dump(c, 2);
}

// A started stand-in core (a Running process group, killed when the test
// ends) and what the tests read from its output.
class Core {
 public:
  Core(const std::string& dir, std::vector<std::string> args, const std::vector<std::string>& extra_env)
      : run_(Command(dir, std::move(args), extra_env)) {}

  platform::Process& process() { return run_.process(); }
  bool exited() { return run_.exited(); }
  std::string exit_text() { return run_.exit_text(); }
  std::string output() { return run_.output(); }
  bool Printed(const std::string& text) { return output().find(text) != std::string::npos; }

  // Waits for the end of the process and of its output.
  bool AwaitExit() {
    return WaitFor([&] { return run_.exited() && run_.drained(); });
  }

  // Waits for the start line; then the ports from the listeners' lines.
  bool AwaitStarted() {
    WaitFor([&] { return Printed("standin core started") || exited(); });
    return Printed("standin core started");
  }
  int Port(const std::string& prefix) {
    std::smatch m;
    std::string out = output();
    std::regex re(std::regex_replace(prefix, std::regex(R"([\[\]])"), R"(\$&)") + R"( 127\.0\.0\.1:(\d+))");
    return std::regex_search(out, m, re) ? std::stoi(m[1]) : 0;
  }

 private:
  static platform::Command Command(const std::string& dir, std::vector<std::string> args,
                                   const std::vector<std::string>& extra_env) {
    platform::Command cmd = platform::MakeCommand(kStandinCore, std::move(args));
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("MIRAKON_STANDIN_DIR=" + dir);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    cmd.env = env;
    return cmd;
  }

  Running run_;
};

std::string ReadOr(const std::string& path) {
  auto r = files::Read(path);
  return r ? *r : "<missing>";
}

// Sends `bytes` on a fresh loopback connection and returns all that comes
// back until the core closes it (or two seconds pass).
std::string RawExchange(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + seconds(2);
    char buf[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

class StandinCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(upstream_.Start());
    upstream_.SetHandler([](const RecordedRequest& req) {
      CollectorReply r;
      r.status = 200;
      r.headers = {{"X-Upstream", "yes"}, {"Content-Type", "text/plain"}};
      r.body = "hello from " + req.target + " with " + std::to_string(req.body.size()) + " bytes";
      return r;
    });
  }

  // Writes the configuration and starts a core on it.
  std::unique_ptr<Core> Start(const std::vector<std::string>& env = {}, bool no_tun = false) {
    const std::string config = files::Join(tmp_.path(), "config.json");
    EXPECT_TRUE(files::Write(config, TestConfig(no_tun)));
    auto core = std::make_unique<Core>(
        tmp_.path(), std::vector<std::string>{"run", "-c", config, "-D", tmp_.path(), "--disable-color"}, env);
    EXPECT_TRUE(core->AwaitStarted()) << core->output();
    proxy_port_ = core->Port("inbound/mixed[report-in]: tcp server started at");
    api_port_ = core->Port("clash-api: restful api listening at");
    EXPECT_NE(proxy_port_, 0) << core->output();
    EXPECT_NE(api_port_, 0) << core->output();
    return core;
  }

  Result<net::HttpResponse> ViaProxy(const std::string& url, const std::string& user = kUser,
                                     const std::string& pass = kPass, int port = 0,
                                     milliseconds timeout = seconds(5)) {
    net::HttpRequest req;
    req.url = url;
    req.timeout = timeout;
    req.proxy = net::HttpProxy{"http://127.0.0.1:" + std::to_string(port != 0 ? port : proxy_port_), user, pass};
    return http_->Do(req);
  }

  Result<net::HttpResponse> Connections(const std::optional<std::string>& auth) {
    net::HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(api_port_) + "/connections";
    req.timeout = seconds(3);
    if (auth) req.headers = {{"Authorization", *auth}};
    return http_->Do(req);
  }

  json::Json ConnectionList() {
    auto r = Connections("Bearer " + std::string(kSecret));
    EXPECT_TRUE(r);
    if (!r) return json::Json::array();
    EXPECT_EQ(r->status, 200);
    auto doc = json::Parse(r->body);
    EXPECT_TRUE(doc && doc->contains("connections")) << r->body;
    return doc && doc->contains("connections") ? (*doc)["connections"] : json::Json::array();
  }

  static std::string Header(const net::HttpResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return "";
  }

  TempDir tmp_;
  CollectorServer upstream_;
  std::unique_ptr<net::HttpClient> http_ = net::NewCurlHttpClient();
  int proxy_port_ = 0;
  int api_port_ = 0;
};

TEST_F(StandinCoreTest, ProxiesWithBasicAuthListsConnectionsAndStopsOnSigterm) {
  auto core = Start();
  const std::string url = upstream_.Url("/check?x=1");

  struct Case {
    const char* name;
    const char* user;
    const char* pass;
  };
  constexpr Case kRefused[] = {{"no credentials", "", ""}, {"wrong password", kUser, "nope"}, {"wrong user", "x", kPass}};
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    auto r = ViaProxy(url, c.user, c.pass);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 407);
    EXPECT_EQ(Header(*r, "Proxy-Authenticate"), "Basic realm=\"proxy\"");
  }
  EXPECT_EQ(upstream_.RequestCount(), 0u);

  auto r = ViaProxy(url);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello from /check?x=1 with 0 bytes");
  EXPECT_EQ(Header(*r, "X-Upstream"), "yes");
  ASSERT_EQ(upstream_.RequestCount(), 1u);
  RecordedRequest seen = upstream_.Requests()[0];
  EXPECT_EQ(seen.target, "/check?x=1");
  EXPECT_EQ(seen.Header("Host"), "127.0.0.1:" + std::to_string(upstream_.port()));
  EXPECT_FALSE(seen.HasHeader("Proxy-Authorization")) << "the credentials stop at the proxy";

  // A body travels too, also one large enough for the client to ask for
  // 100-continue.
  net::HttpRequest post;
  post.method = "POST";
  post.url = upstream_.Url("/report");
  post.body = std::string(300 * 1024, 'r');
  post.proxy = net::HttpProxy{"http://127.0.0.1:" + std::to_string(proxy_port_), kUser, kPass};
  auto posted = http_->Do(post);
  ASSERT_TRUE(posted) << posted.error().text();
  EXPECT_EQ(posted->body, "hello from /report with 307200 bytes");
  ASSERT_EQ(upstream_.RequestCount(), 2u);
  EXPECT_EQ(upstream_.Requests()[1].body, post.body);

  // The control interface wants the secret.
  for (const std::optional<std::string>& auth :
       {std::optional<std::string>(), std::optional<std::string>("Bearer wrong"),
        std::optional<std::string>(std::string(kSecret))}) {
    SCOPED_TRACE(auth.value_or("<none>"));
    auto denied = Connections(auth);
    ASSERT_TRUE(denied) << denied.error().text();
    EXPECT_EQ(denied->status, 401);
    EXPECT_EQ(json::Parse(denied->body), json::Parse(R"({"message":"Unauthorized"})"));
  }

  auto listed = Connections("Bearer " + std::string(kSecret));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200);
  auto doc = json::Parse(listed->body);
  ASSERT_TRUE(doc) << listed->body;
  const json::Json& conns = (*doc)["connections"];
  ASSERT_EQ(conns.size(), 2u) << listed->body;
  std::uint64_t up = 0, down = 0;
  for (const auto& c : conns) {
    SCOPED_TRACE(c.dump());
    EXPECT_TRUE(std::regex_match(c["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    const json::Json& m = c["metadata"];
    EXPECT_EQ(m["host"], "");
    EXPECT_EQ(m["destinationIP"], "127.0.0.1");
    EXPECT_EQ(m["destinationPort"], std::to_string(upstream_.port()));
    EXPECT_EQ(m["sourceIP"], "127.0.0.1");
    EXPECT_EQ(m["network"], "tcp");
    EXPECT_EQ(m["type"], "mixed/report-in");
    EXPECT_EQ(c["chains"], json::Json::array({"proxy"}));
    EXPECT_EQ(c["rule"], "inbound=report-in => route(proxy)");
    EXPECT_EQ(c["rulePayload"], "");
    EXPECT_TRUE(std::regex_match(c["start"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z)")));
    EXPECT_GT(c["download"].get<std::uint64_t>(), 0u);
    up += c["upload"].get<std::uint64_t>();
    down += c["download"].get<std::uint64_t>();
  }
  EXPECT_GT(conns[1]["upload"].get<std::uint64_t>(), 300u * 1024);
  EXPECT_EQ((*doc)["uploadTotal"].get<std::uint64_t>(), up);
  EXPECT_EQ((*doc)["downloadTotal"].get<std::uint64_t>(), down);

  const std::string target = "127.0.0.1:" + std::to_string(upstream_.port());
  EXPECT_TRUE(core->Printed("GET " + target)) << core->output();
  EXPECT_TRUE(core->Printed("POST " + target)) << core->output();
  EXPECT_TRUE(core->Printed("authentication failed")) << core->output();
  EXPECT_FALSE(core->Printed(kPass)) << "the password never reaches the log";
  EXPECT_TRUE(files::Exists(files::Join(tmp_.path(), "utun")));

  ASSERT_TRUE(core->process().Signal(SIGTERM));
  ASSERT_TRUE(core->AwaitExit()) << core->output();
  EXPECT_EQ(core->exit_text(), "<nil>");
  EXPECT_TRUE(core->Printed("received SIGTERM, stopping")) << core->output();
  EXPECT_FALSE(files::Exists(files::Join(tmp_.path(), "utun")));
}

TEST_F(StandinCoreTest, RoutesByRulesAndReachesOnlyLoopback) {
  auto core = Start({}, /*no_tun=*/true);
  const int tun_port = core->Port("inbound/mixed[tun-in]: tcp server started at");
  ASSERT_NE(tun_port, 0) << core->output();
  const std::string port = std::to_string(upstream_.port());

  struct Case {
    const char* name;
    std::string url;
    int via;  // 0: report-in, 1: tun-in
    int status;
    const char* host;
    const char* ip;
    const char* chain;
    const char* rule;
  };
  const Case kCases[] = {
      {"name under .localhost", "http://foreign.localhost:" + port + "/", 0, 200, "foreign.localhost", "", "proxy",
       "inbound=report-in => route(proxy)"},
      {"private address, other inbound", "http://127.0.0.1:" + port + "/", 1, 200, "", "127.0.0.1", "direct",
       "ip_is_private=true => route(direct)"},
      {"name, other inbound", "http://cn.localhost:" + port + "/", 1, 200, "cn.localhost", "", "proxy", "final"},
      {"address off this machine", "http://192.0.2.1:" + port + "/", 0, 502, "", "192.0.2.1", "proxy",
       "inbound=report-in => route(proxy)"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    auto r = ViaProxy(c.url, kUser, kPass, c.via == 0 ? proxy_port_ : tun_port);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, c.status);
    json::Json conns = ConnectionList();
    ASSERT_EQ(conns.size(), i + 1);
    const json::Json& last = conns.back();
    EXPECT_EQ(last["metadata"]["host"], c.host);
    EXPECT_EQ(last["metadata"]["destinationIP"], c.ip);
    EXPECT_EQ(last["chains"], json::Json::array({c.chain}));
    EXPECT_EQ(last["rule"], c.rule);
  }
  EXPECT_EQ(upstream_.RequestCount(), 3u);
}

TEST_F(StandinCoreTest, DeadUpstreamFailsRemoteRoutesUntilRevived) {
  struct Case {
    const char* mode;
    int status;  // 0: no answer at all
  };
  constexpr Case kCases[] = {{"refuse", 502}, {"hangup", 0}, {"stall", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    auto core = Start({std::string("MIRAKON_STANDIN_DEAD_UPSTREAM=") + c.mode}, /*no_tun=*/true);
    const int tun_port = core->Port("inbound/mixed[tun-in]: tcp server started at");
    const std::size_t before = upstream_.RequestCount();

    auto r = ViaProxy(upstream_.Url("/dead"), kUser, kPass, 0, milliseconds(700));
    if (c.status != 0) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->status, c.status);
    } else {
      EXPECT_FALSE(r) << "status " << r->status;
    }
    EXPECT_TRUE(WaitFor([&] { return core->Printed("outbound/vless[proxy]: dial tcp 203.0.113.7:8443"); }))
        << core->output();
    EXPECT_EQ(upstream_.RequestCount(), before);

    // Direct routes do not need the server.
    auto direct = ViaProxy(upstream_.Url("/direct"), "", "", tun_port);
    ASSERT_TRUE(direct) << direct.error().text();
    EXPECT_EQ(direct->status, 200);

    ASSERT_TRUE(core->process().Signal(SIGUSR2));
    ASSERT_TRUE(WaitFor([&] { return core->Printed("reachable again"); })) << core->output();
    auto revived = ViaProxy(upstream_.Url("/alive"));
    ASSERT_TRUE(revived) << revived.error().text();
    EXPECT_EQ(revived->status, 200);

    ASSERT_TRUE(core->process().Signal(SIGUSR1));
    ASSERT_TRUE(WaitFor([&] { return core->Printed("unreachable from now on"); })) << core->output();
    auto again = ViaProxy(upstream_.Url("/dead-again"), kUser, kPass, 0, milliseconds(700));
    EXPECT_TRUE(c.status != 0 ? again && again->status == c.status : !again);

    // Stopping ends held connections too.
    ASSERT_TRUE(core->process().Signal(SIGTERM));
    ASSERT_TRUE(core->AwaitExit()) << core->output();
    EXPECT_EQ(core->exit_text(), "<nil>");
  }
}

TEST_F(StandinCoreTest, SurvivesMalformedRequests) {
  auto core = Start();
  const std::string auth = "Proxy-Authorization: Basic cjNmOWEwYzEyZDRlNTowZjFlMmQzYzRiNWE2OTc4ODc5NmE1YjRjM2QyZTFmMA==\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* answer_starts;  // "" for no answer
  };
  const Case kCases[] = {
      {"port probe", "", ""},
      {"not http", "hello there\r\n\r\n", "HTTP/1.1 400"},
      {"header without colon", "GET http://127.0.0.1:1/ HTTP/1.1\r\nBroken header\r\n\r\n", "HTTP/1.1 400"},
      {"folded header", "GET http://127.0.0.1:1/ HTTP/1.1\r\nA: b\r\n  c\r\n\r\n", "HTTP/1.1 400"},
      {"head too large", "GET http://127.0.0.1:1/ HTTP/1.1\r\nX: " + std::string(40 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"bad base64", "GET http://127.0.0.1:1/ HTTP/1.1\r\nProxy-Authorization: Basic %%%\r\n\r\n", "HTTP/1.1 407"},
      {"origin form", "GET /path HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 400"},
      {"https scheme", "GET https://127.0.0.1:1/ HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 400"},
      {"user info", "GET http://a@127.0.0.1:1/ HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 400"},
      {"port out of range", "GET http://127.0.0.1:70000/ HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 400"},
      {"two lengths", "POST http://127.0.0.1:1/ HTTP/1.1\r\n" + auth + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "HTTP/1.1 400"},
      {"chunked body", "POST http://127.0.0.1:1/ HTTP/1.1\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 501"},
      {"closed upstream port", "GET http://127.0.0.1:1/ HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 502"},
      {"socks greeting", std::string("\x05\x01\x00", 3), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string got = RawExchange(proxy_port_, c.bytes);
    if (*c.answer_starts == '\0') {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_EQ(got.substr(0, std::string_view(c.answer_starts).size()), c.answer_starts) << got;
    }
    EXPECT_FALSE(core->exited()) << core->output();
  }
  EXPECT_EQ(RawExchange(api_port_, "nonsense\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
  EXPECT_EQ(RawExchange(api_port_, "GET /other HTTP/1.1\r\nAuthorization: Bearer " + std::string(kSecret) + "\r\n\r\n")
                .substr(0, 12),
            "HTTP/1.1 404");

  auto r = ViaProxy(upstream_.Url("/after"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
}

TEST_F(StandinCoreTest, ConnectTunnelIsListedWhileOpen) {
  auto core = Start();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(proxy_port_));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string target = "127.0.0.1:" + std::to_string(upstream_.port());
  std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                    "\r\nProxy-Authorization: Basic "
                    "cjNmOWEwYzEyZDRlNTowZjFlMmQzYzRiNWE2OTc4ODc5NmE1YjRjM2QyZTFmMA==\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  char buf[4096];
  std::string got;
  while (got.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 3000), 0);
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "HTTP/1.1 200 Connection established\r\n\r\n");

  json::Json open = ConnectionList();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["download"], 0);

  std::string inner = "GET /tunnelled HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  ASSERT_EQ(::send(fd, inner.data(), inner.size(), MSG_NOSIGNAL), static_cast<ssize_t>(inner.size()));
  got.clear();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 3000), 0);
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_NE(got.find("hello from /tunnelled"), std::string::npos) << got;
  json::Json after = ConnectionList();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["id"], open[0]["id"]);
  EXPECT_EQ(after[0]["download"].get<std::size_t>(), got.size());
}

TEST_F(StandinCoreTest, RefusesOtherCommandLinesAndBadConfigs) {
  const std::string config = files::Join(tmp_.path(), "config.json");
  const std::string dir = tmp_.path();
  ASSERT_TRUE(files::Write(config, TestConfig(false)));
  ASSERT_TRUE(files::Write(files::Join(dir, "broken.json"), "{\"inbounds\": ["));
  ASSERT_TRUE(files::Write(files::Join(dir, "public.json"),
                           R"({"inbounds":[{"type":"mixed","tag":"x","listen":"0.0.0.0","listen_port":0}]})"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const Case kCases[] = {
      {"nothing", {}, "usage"},
      {"other command", {"check", "-c", config}, "usage"},
      {"no -D", {"run", "-c", config, "--disable-color"}, "want run -c"},
      {"color", {"run", "-c", config, "-D", dir}, "want run -c"},
      {"unknown flag", {"run", "-c", config, "-D", dir, "--disable-color", "-x"}, "unexpected argument: -x"},
      {"twice", {"run", "-c", config, "-c", config, "-D", dir, "--disable-color"}, "unexpected argument: -c"},
      {"missing config", {"run", "-c", dir + "/none.json", "-D", dir, "--disable-color"}, "read config at"},
      {"broken config", {"run", "-c", dir + "/broken.json", "-D", dir, "--disable-color"}, "decode config at"},
      {"public listener", {"run", "-c", dir + "/public.json", "-D", dir, "--disable-color"}, "loopback"},
      {"missing folder", {"run", "-c", config, "-D", dir + "/none", "--disable-color"}, "chdir"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Core core(dir, c.args, {});
    ASSERT_TRUE(core.AwaitExit());
    EXPECT_EQ(core.exit_text(), "exit status 1");
    EXPECT_TRUE(core.Printed(c.says)) << core.output();
    EXPECT_TRUE(core.Printed("FATAL")) << core.output();
  }
}

TEST_F(StandinCoreTest, EnvironmentScriptsItsLife) {
  {
    SCOPED_TRACE("exit later with a status, after printed lines");
    auto core = Start({"MIRAKON_STANDIN_EXIT=3", "MIRAKON_STANDIN_EXIT_AFTER_MS=300",
                       "MIRAKON_STANDIN_PRINT=ERROR[0000] first line\nERROR[0000] second line"});
    ASSERT_TRUE(core->AwaitExit()) << core->output();
    EXPECT_EQ(core->exit_text(), "exit status 3");
    EXPECT_TRUE(core->Printed("\nERROR[0000] first line\nERROR[0000] second line\n")) << core->output();
    EXPECT_FALSE(files::Exists(files::Join(tmp_.path(), "utun")));
  }
  {
    SCOPED_TRACE("panic while running");
    auto core = Start({"MIRAKON_STANDIN_PANIC=runtime error: invalid memory address", "MIRAKON_STANDIN_EXIT_AFTER_MS=200"});
    ASSERT_TRUE(core->AwaitExit()) << core->output();
    EXPECT_EQ(core->exit_text(), "exit status 2");
    EXPECT_TRUE(core->Printed("panic: runtime error: invalid memory address\n\ngoroutine 1 [running]:")) << core->output();
  }
  {
    SCOPED_TRACE("stop signals ignored");
    auto core = Start({"MIRAKON_STANDIN_IGNORE_STOP=1"});
    ASSERT_TRUE(core->process().Signal(SIGTERM));
    ASSERT_TRUE(core->process().Signal(SIGINT));
    ASSERT_TRUE(WaitFor([&] { return core->Printed("received SIGINT, ignored"); })) << core->output();
    EXPECT_TRUE(core->Printed("received SIGTERM, ignored"));
    EXPECT_FALSE(core->exited());
    auto r = ViaProxy(upstream_.Url("/still"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
  }
  {
    SCOPED_TRACE("slow start, then its records");
    const std::string config = files::Join(tmp_.path(), "config.json");
    ASSERT_TRUE(files::Write(config, TestConfig(false)));
    const std::vector<std::string> args = {"run", "-c", config, "-D", tmp_.path(), "--disable-color"};
    auto started = std::chrono::steady_clock::now();
    Core core(tmp_.path(), args, {"MIRAKON_STANDIN_START_DELAY_MS=400"});
    ASSERT_TRUE(core.AwaitStarted()) << core.output();
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(400));
    EXPECT_EQ(ReadOr(files::Join(tmp_.path(), "pid")),
              std::to_string(core.process().pid()) + "\n");
    std::string raw;
    for (const auto& a : args) raw += a + '\0';
    EXPECT_EQ(ReadOr(files::Join(tmp_.path(), "args")), raw);
    EXPECT_EQ(ReadOr(files::Join(tmp_.path(), "utun")),
              std::to_string(core.process().pid()) + "\n");
  }
  {
    SCOPED_TRACE("stopped during its slow start");
    const std::string config = files::Join(tmp_.path(), "config.json");
    Core core(tmp_.path(), {"run", "-c", config, "-D", tmp_.path(), "--disable-color"},
              {"MIRAKON_STANDIN_START_DELAY_MS=60000"});
    ASSERT_TRUE(WaitFor([&] { return core.Printed("no real proxy"); })) << core.output();
    ASSERT_TRUE(core.process().Signal(SIGINT));
    ASSERT_TRUE(core.AwaitExit()) << core.output();
    EXPECT_EQ(core.exit_text(), "<nil>");
    EXPECT_FALSE(core.Printed("tcp server started")) << core.output();
  }
}

}  // namespace
}  // namespace mirakon::fakes
