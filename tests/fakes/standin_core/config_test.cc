/*
 * Exercises the parser and router: a generated configuration read from the test data directory,
 * inline documents whose rules trace each matching path, documents that must be refused with a
 * recognisable message, and the address classifiers. Routing cases are tables of inbound, host and
 * IP run through Route. Each row is checked for the outbound tag, the rule text and the reject
 * flag. SCOPED_TRACE names the failing row.
 */
#include "config.h"

#include <gtest/gtest.h>

namespace mirakon::fakes::standin {
namespace {

TEST(StandinConfigTest, GeneratedMacosConfigIsReadAndRouted) {
  auto c = LoadConfig(MIRAKON_TEST_DATA_DIR "/config_macos_smart.json");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_TRUE(c->timestamp);
  EXPECT_EQ(c->tun_tag, "tun-in");
  ASSERT_EQ(c->proxies.size(), 1u);
  const ProxyInbound& p = c->proxies[0];
  EXPECT_EQ(p.type, "mixed");
  EXPECT_EQ(p.tag, "report-in");
  EXPECT_EQ(p.listen.ip, "127.0.0.1");
  EXPECT_EQ(p.listen.port, 53187);
  ASSERT_EQ(p.users.size(), 1u);
  EXPECT_EQ(p.users[0].username, "r3f9a0c12d4e5");
  EXPECT_EQ(p.users[0].password, "0fabf4db4fc9e28984e52b5d08b5f9df");
  ASSERT_TRUE(c->has_controller);
  EXPECT_EQ(c->controller.listen.ip, "127.0.0.1");
  EXPECT_EQ(c->controller.listen.port, 53188);
  EXPECT_EQ(c->controller.secret, "9a1ea643898cd9fb54f98d9ee3ab8e2e");
  ASSERT_NE(FindOutbound(*c, "proxy"), nullptr);
  EXPECT_EQ(FindOutbound(*c, "proxy")->type, "vless");
  EXPECT_EQ(FindOutbound(*c, "proxy")->server, "203.0.113.7:8443");
  EXPECT_EQ(FindOutbound(*c, "direct")->type, "direct");
  EXPECT_EQ(FindOutbound(*c, "nowhere"), nullptr);

  struct Case {
    const char* inbound;
    const char* host;
    const char* ip;
    const char* outbound;
    const char* rule;
  };
  constexpr Case kCases[] = {
      {"report-in", "", "127.0.0.1", "proxy", "inbound=report-in => route(proxy)"},
      {"report-in", "www.example.com", "", "proxy", "inbound=report-in => route(proxy)"},
      {"tun-in", "", "10.1.2.3", "direct", "ip_is_private=true => route(direct)"},
      {"tun-in", "", "fd00::5", "direct", "ip_is_private=true => route(direct)"},
      // Rule sets and ports cannot be evaluated here: the final outbound.
      {"tun-in", "", "8.8.8.8", "proxy", "final"},
      {"tun-in", "www.baidu.com", "", "proxy", "final"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.inbound) + " " + k.host + k.ip);
    Decision d = Route(*c, k.inbound, k.host, k.ip);
    EXPECT_EQ(d.outbound, k.outbound);
    EXPECT_EQ(d.rule, k.rule);
    EXPECT_FALSE(d.reject);
  }
}

TEST(StandinConfigTest, RulesMatchAndDescribeThemselvesLikeTheCore) {
  auto c = ParseConfig(R"({
    "outbounds": [{"type": "vless", "tag": "proxy"}, {"type": "direct", "tag": "direct"}],
    "route": {"rules": [
      {"action": "sniff"},
      {"inbound": ["a", "b"], "outbound": "direct"},
      {"domain": ["Exact.Example"], "outbound": "direct"},
      {"domain_suffix": ["cn"], "outbound": "direct"},
      {"domain_suffix": [".dot.test"], "action": "reject"},
      {"type": "logical", "mode": "or", "rules": [], "outbound": "direct"},
      {"inbound": "c", "ip_is_private": false, "outbound": "direct"}
    ]}
  })");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->final_outbound, "proxy") << "no final: the first outbound";
  struct Case {
    const char* inbound;
    const char* host;
    const char* ip;
    const char* outbound;
    const char* rule;
    bool reject;
  };
  constexpr Case kCases[] = {
      {"b", "", "1.1.1.1", "direct", "inbound=[a b] => route(direct)", false},
      {"x", "exact.example", "", "direct", "domain=exact.example => route(direct)", false},
      {"x", "sub.exact.example", "", "proxy", "final", false},
      {"x", "www.baidu.cn", "", "direct", "domain_suffix=cn => route(direct)", false},
      {"x", "cn", "", "direct", "domain_suffix=cn => route(direct)", false},
      {"x", "notcn", "", "proxy", "final", false},
      {"x", "a.dot.test", "", "", "domain_suffix=.dot.test => reject", true},
      {"x", "dot.test", "", "proxy", "final", false},
      {"c", "", "9.9.9.9", "direct", "inbound=c ip_is_private=false => route(direct)", false},
      {"c", "", "192.168.1.1", "proxy", "final", false},
      {"c", "name.test", "", "proxy", "final", false},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.inbound) + " " + k.host + k.ip);
    Decision d = Route(*c, k.inbound, k.host, k.ip);
    EXPECT_EQ(d.outbound, k.outbound);
    EXPECT_EQ(d.rule, k.rule);
    EXPECT_EQ(d.reject, k.reject);
  }
}

TEST(StandinConfigTest, RefusesWhatItCannotServeSafely) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // a part of the message
  };
  // Each document must fail, and its message must contain the fragment, which pins the JSON path
  // or the refusal wording. "no listen" fails because an absent listen reads as empty; ":9090"
  // fails because it leaves an empty host.
  constexpr Case kCases[] = {
      {"not JSON", "{", "invalid JSON"},
      {"not an object", "[]", "not a JSON object"},
      {"all interfaces", R"({"inbounds":[{"type":"mixed","listen":"0.0.0.0"}]})", "loopback addresses only"},
      {"all interfaces v6", R"({"inbounds":[{"type":"http","listen":"::"}]})", "loopback addresses only"},
      {"no listen", R"({"inbounds":[{"type":"mixed"}]})", "loopback addresses only"},
      {"port too big", R"({"inbounds":[{"type":"mixed","listen":"127.0.0.1","listen_port":70000}]})",
       "inbounds[0].listen_port"},
      {"users not a list", R"({"inbounds":[{"type":"mixed","listen":"127.0.0.1","users":{}}]})",
       "inbounds[0].users"},
      {"controller on every interface", R"({"experimental":{"clash_api":{"external_controller":":9090"}}})",
       "loopback addresses only"},
      {"controller without port", R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1"}}})",
       "missing port"},
      {"rule with a bad type", R"({"route":{"rules":[{"inbound":3,"outbound":"x"}]}})", "route.rules[0].inbound"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    auto c = ParseConfig(k.text);
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().text().find(k.error), std::string::npos) << c.error().text();
  }

  auto ok = ParseConfig(R"({"inbounds":[{"type":"mixed","tag":"m","listen":"localhost"},
                                       {"type":"socks","listen":"0.0.0.0"}],
                           "experimental":{"clash_api":{"external_controller":"[::1]:9090"}}})");
  ASSERT_TRUE(ok) << ok.error().text();
  ASSERT_EQ(ok->proxies.size(), 1u) << "other inbound types are not served";
  EXPECT_EQ(ok->proxies[0].listen.ip, "127.0.0.1");
  EXPECT_EQ(ok->controller.listen.ip, "::1");
  EXPECT_EQ(ok->controller.listen.port, 9090);
  EXPECT_EQ(ok->controller.secret, "");
  EXPECT_EQ(ok->tun_tag, "");
}

TEST(StandinConfigTest, AddressClasses) {
  struct Case {
    const char* ip;
    bool numeric;
    bool loopback;
    bool is_private;
  };
  constexpr Case kCases[] = {
      {"127.0.0.1", true, true, true},   {"127.9.8.7", true, true, true},  {"::1", true, true, true},
      {"10.0.0.1", true, false, true},   {"172.16.0.1", true, false, true}, {"172.32.0.1", true, false, false},
      {"192.168.0.1", true, false, true}, {"169.254.1.1", true, false, true}, {"fe80::1", true, false, true},
      {"fc00::1", true, false, true},    {"8.8.8.8", true, false, false},  {"2001:db8::1", true, false, false},
      {"localhost", false, false, false}, {"", false, false, false},       {"1.2.3", false, false, false},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.ip);
    EXPECT_EQ(IsNumericIp(k.ip), k.numeric);
    EXPECT_EQ(IsLoopbackIp(k.ip), k.loopback);
    EXPECT_EQ(IsPrivateIp(k.ip), k.is_private);
  }
}

}  // namespace
}  // namespace mirakon::fakes::standin
