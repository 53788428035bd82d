/*
 * Checks RouteLog, which merges successive polls of open connections into rows keyed by host and
 * way, each with a count, rule and last time seen. Each Add receives one whole reply. A connection
 * id counts only when it was absent from the previous reply. List returns rows newest first and
 * keeps at most kMaxRoutes of them. The fixture advances the FakeClock given to the log by one
 * second before each merge, so every reply has its own timestamp. The last test sends decoded core
 * replies from fixture files through the same path.
 */
#include "runner/routes.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/fake_clock.h"
#include "runner/route_decode.h"

namespace mirakon::runner {

// Lets gtest print Route values in failure messages. It sits in Route's namespace, outside the
// unnamed one, so argument-dependent lookup finds it.
void PrintTo(const Route& r, std::ostream* os) {
  *os << "{" << r.host << " | " << r.via << " | " << r.rule << " | " << r.count << " | "
      << r.last_seen.time_since_epoch().count() << "}";
}

namespace {

using std::chrono::seconds;

// The defaults give a proxied connection with rule "final" and no destination IP, so most tests
// only name an id and a host.
Connection Conn(std::string id, std::string host, std::vector<std::string> chains = {"proxy"},
                std::string rule = "final", std::string ip = "") {
  return Connection{.id = std::move(id),
                    .host = std::move(host),
                    .destination_ip = std::move(ip),
                    .chains = std::move(chains),
                    .rule = std::move(rule)};
}

// "host via count" per route, in List order, for compact expectations.
std::vector<std::string> Summary(const RouteLog& log) {
  std::vector<std::string> out;
  for (const Route& r : log.List()) out.push_back(r.host + " " + r.via + " " + std::to_string(r.count));
  return out;
}

class RouteLogTest : public ::testing::Test {
 protected:
  // Each merge one second after the previous one, as polls are spaced.
  void Merge(const std::vector<Connection>& conns) {
    // Advancing before Add puts the first merge at start plus one second. The fixture test relies
    // on this when it takes t0 before merging.
    clock_.Advance(seconds(1));
    log_.Add(conns);
  }

  fakes::FakeClock clock_;
  // Built from clock_, which must therefore be declared first to exist when this member is
  // initialised.
  RouteLog log_{clock_};
};

TEST_F(RouteLogTest, OpenConnectionCountsOnceAcrossReplies) {
  Merge({Conn("a", "www.google.com")});
  Merge({Conn("a", "www.google.com")});
  Merge({Conn("a", "www.google.com"), Conn("b", "www.google.com")});
  // Id a stays in every reply, so it counts once. b is new in the third reply and adds the second
  // count.
  EXPECT_EQ(Summary(log_), (std::vector<std::string>{"www.google.com VPN 2"}));
}

TEST_F(RouteLogTest, IdMissingFromOneReplyCountsAgain) {
  Merge({Conn("a", "example.com")});
  Merge({Conn("b", "other.org")});
  Merge({Conn("a", "example.com")});
  // a is missing from the second reply, so its return is a new connection and counts again.
  EXPECT_EQ(Summary(log_), (std::vector<std::string>{"example.com VPN 2", "other.org VPN 1"}));
}

TEST_F(RouteLogTest, DuplicateIdWithinOneReplyCountsOnce) {
  // Only the first entry with a given id is used. The second a is ignored, and the a reporting
  // other.org adds no row, which leaves one open id.
  Merge({Conn("a", "example.com"), Conn("a", "example.com"), Conn("a", "other.org")});
  EXPECT_EQ(Summary(log_), (std::vector<std::string>{"example.com VPN 1"}));
  EXPECT_EQ(log_.OpenIdCountForTesting(), 1u);
}

TEST_F(RouteLogTest, HostFallsBackToDestinationIp) {
  Merge({Conn("a", "", {"proxy"}, "final", "1.1.1.1"), Conn("b", "", {"proxy"}, "final", ""),
         Conn("c", "named.example", {"direct"}, "r", "9.9.9.9")});
  // b has neither a host nor an IP and makes no row. c keeps its host even though it also has an
  // IP.
  EXPECT_EQ(Summary(log_), (std::vector<std::string>{"1.1.1.1 VPN 1", "named.example 直连 1"}));
  // The unrecorded connection's id is remembered all the same: once it
  // reports a host it is still the same, already seen connection.
  EXPECT_EQ(log_.OpenIdCountForTesting(), 3u);
  Merge({Conn("b", "late.example")});
  EXPECT_EQ(log_.List().size(), 2u);
}

TEST_F(RouteLogTest, WayFromFirstChainEntry) {
  struct Case {
    const char* name;
    std::vector<std::string> chains;
    const char* via;
  };
  // Only the first chain entry decides the way. proxy becomes VPN and direct becomes 直连. An empty
  // chain or an empty first tag becomes ?, and any other tag is shown as it is.
  const Case kCases[] = {
      {"proxy", {"proxy"}, "VPN"},
      {"direct", {"direct"}, "直连"},
      {"no chain", {}, "?"},
      {"other tag", {"block"}, "block"},
      {"first entry only", {"hk-01", "proxy"}, "hk-01"},
      {"direct later in the chain", {"select", "direct"}, "select"},
      {"empty tag", {""}, "?"},
      {"empty tag first", {"", "proxy"}, "?"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh clock and log, so ids from earlier cases cannot make this one count
    // as already seen.
    fakes::FakeClock clock;
    RouteLog log(clock);
    log.Add({Conn("id", "example.com", c.chains)});
    const auto routes = log.List();
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].via, c.via);
  }
}

TEST_F(RouteLogTest, SameHostThroughProxyAndDirectIsTwoRoutes) {
  Merge({Conn("a", "www.apple.com", {"proxy"}), Conn("b", "www.apple.com", {"direct"})});
  // Rows are keyed by host and way together, so one host can appear once per way.
  EXPECT_EQ(Summary(log_), (std::vector<std::string>{"www.apple.com VPN 1", "www.apple.com 直连 1"}));
}

TEST_F(RouteLogTest, HostHoldingTheSeparatorStaysApart) {
  // Both pairs spell a|b|c when joined with a | between them, yet they must stay two rows.
  Merge({Conn("a", "a|b", {"c"}), Conn("b", "a", {"b|c"})});
  EXPECT_EQ(Summary(log_), (std::vector<std::string>{"a|b c 1", "a b|c 1"}));
}

TEST_F(RouteLogTest, RuleAndLastSeenFollowTheLatestCountedConnection) {
  Merge({Conn("a", "example.com", {"proxy"}, "rule_set=x => route(proxy)")});
  const TimePoint first = clock_.Now();
  // The same id is still open here, so it is not counted and neither the rule nor last_seen
  // changes.
  Merge({Conn("a", "example.com", {"proxy"}, "changed while open")});
  ASSERT_EQ(log_.List().size(), 1u);
  EXPECT_EQ(log_.List()[0].rule, "rule_set=x => route(proxy)");
  EXPECT_EQ(log_.List()[0].last_seen, first);

  // The new id b is counted, so its empty rule overwrites the old one and last_seen moves to this
  // merge.
  Merge({Conn("b", "example.com", {"proxy"}, "")});
  const Route r = log_.List()[0];
  EXPECT_EQ(r.rule, "");  // set even when empty
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.last_seen, clock_.Now());
}

TEST_F(RouteLogTest, NewestFirstTiesInFirstSeenOrder) {
  Merge({Conn("1", "c.example"), Conn("2", "a.example"), Conn("3", "b.example")});
  Merge({Conn("4", "d.example"), Conn("5", "b.example")});
  Merge({Conn("6", "z.example"), Conn("7", "a.example"), Conn("8", "y.example")});
  // Trace: the third merge is the latest and holds a, z and y, listed in first-seen order, and a
  // was first seen in the first merge. Next come b and d from the second merge, where b was
  // refreshed. Last comes c, whose only sighting was the first merge.
  EXPECT_EQ(Summary(log_), (std::vector<std::string>{"a.example VPN 2", "z.example VPN 1",
                                                     "y.example VPN 1", "b.example VPN 2",
                                                     "d.example VPN 1", "c.example VPN 1"}));
}

TEST_F(RouteLogTest, EmptyReplyForgetsEveryId) {
  Merge({Conn("a", "example.com"), Conn("b", "other.org")});
  EXPECT_EQ(log_.OpenIdCountForTesting(), 2u);
  // An empty reply clears every open id, so a's return below counts as new.
  Merge({});
  EXPECT_EQ(log_.OpenIdCountForTesting(), 0u);
  Merge({Conn("a", "example.com")});
  EXPECT_EQ(Summary(log_), (std::vector<std::string>{"example.com VPN 2", "other.org VPN 1"}));
}

TEST_F(RouteLogTest, OldestRouteLeavesAfter501) {
  // Each merge is one second later, so h0 is the oldest row and sits last.
  for (int i = 0; i < 500; ++i) Merge({Conn("id" + std::to_string(i), "h" + std::to_string(i))});
  ASSERT_EQ(log_.List().size(), 500u);
  EXPECT_EQ(log_.List().back().host, "h0");

  Merge({Conn("new", "h500")});
  const auto routes = log_.List();
  // The 501st row pushes out the oldest one, h0, which shows that kMaxRoutes is 500.
  ASSERT_EQ(routes.size(), RouteLog::kMaxRoutes);
  EXPECT_EQ(routes.front().host, "h500");
  EXPECT_EQ(routes.back().host, "h1");

  // A dropped route that comes back starts over, at the front.
  Merge({Conn("again", "h0")});
  // h0 returns as a new row with count 1. h1 was the oldest and is dropped, which leaves h2 last.
  EXPECT_EQ(log_.List().front().host, "h0");
  EXPECT_EQ(log_.List().front().count, 1);
  EXPECT_EQ(log_.List().back().host, "h2");
}

TEST_F(RouteLogTest, BoundAppliesWithinOneReply) {
  std::vector<Connection> conns;
  for (int i = 0; i < 502; ++i) conns.push_back(Conn(std::to_string(i), "h" + std::to_string(i)));
  // All 502 rows share one timestamp. h500 and h501 are dropped rather than earlier rows, yet all
  // 502 ids stay open.
  Merge(conns);
  const auto routes = log_.List();
  ASSERT_EQ(routes.size(), 500u);
  // All share one time; the first seen stay.
  EXPECT_EQ(routes.front().host, "h0");
  EXPECT_EQ(routes.back().host, "h499");
  EXPECT_EQ(log_.OpenIdCountForTesting(), 502u);
}

// Replies as the core writes them, merged one second apart.
TEST_F(RouteLogTest, CoreRepliesFromFixtures) {
  const std::string dir = std::string(MIRAKON_TEST_DATA_DIR) + "/routes/";
  const TimePoint t0 = clock_.Now();
  for (const char* name : {"poll1.json", "poll2.json", "poll3.json"}) {
    SCOPED_TRACE(name);
    auto body = files::Read(dir + name);
    ASSERT_TRUE(body) << body.error().text();
    auto reply = DecodeConnections(*body);
    // A reply that fails to decode stops the test here instead of merging nothing.
    ASSERT_TRUE(reply.has_value());
    Merge(reply->connections);
  }
  const auto at = [&](int s) { return t0 + seconds(s); };
  // Expected rows are in List order. at(n) is the n-th merge, matching Merge's one-second step
  // from t0.
  const std::vector<Route> want = {
      {"1.1.1.1", "VPN", "final", 2, at(3)},
      {"www.baidu.com", "直连", "rule_set=geosite-cn => route(direct)", 2, at(2)},
      {"github.com", "VPN", "rule_set=cn-extra => route(proxy)", 1, at(2)},
      {"www.google.com", "VPN", "final", 1, at(1)},
      {"www.apple.com", "VPN", "final", 1, at(1)},
      {"www.apple.com", "直连", "rule_set=geosite-apple@cn => route(direct)", 1, at(1)},
  };
  EXPECT_EQ(log_.List(), want);
  // Only two ids remain open after the third reply.
  EXPECT_EQ(log_.OpenIdCountForTesting(), 2u);
}

}  // namespace
}  // namespace mirakon::runner
