/*
 * Table tests for Classify, which maps one log line to one of the error type constants or to an
 * empty view, and for IsErrorType, which accepts only those constants. Crash lines need no level
 * word and win over every other type. The other types need a level word such as ERROR, WARN or
 * FATAL anywhere in the line. Matching ignores letter case, including two non-ASCII letters, and
 * is not upset by invalid bytes.
 */
#include "report/classify.h"

#include <gtest/gtest.h>

namespace mirakon::report {
namespace {

TEST(ClassifyTest, Table) {
  struct Case {
    const char* name;
    const char* line;
    std::string_view want;
  };
  // A line that fails one type's test still goes on to the later ones. For example, "dns:" without
  // a space misses the routing test, reaches the vless test and gives kConnectFail, while a
  // rule-set line without an action word reaches the router test.
  const Case kCases[] = {
      {"empty", "", ""},
      {"no level word", "INFO outbound/vless[proxy]: dial tcp 1.2.3.4:443: i/o timeout", ""},
      {"dns eof, any case",
       "ERROR [123 0ms] dns: Process DNS Packet: Unexpected EOF", ""},
      {"dns plain eof", "WARN inbound/tun: process dns packet: EOF", ""},
      {"panic", "panic: runtime error: index out of range", kCrash},
      {"fatal error", "FATAL ERROR: out of memory", kCrash},
      {"panic beats reality",
       "panic: reality handshake went wrong", kCrash},
      {"reality verification in capitals",
       "FATAL[0000] REALITY VERIFICATION FAILED", kRealityHandshakeFail},
      {"reality and handshake",
       "ERROR outbound/vless[proxy]: reality: handshake: EOF", kRealityHandshakeFail},
      {"rule-set update warning",
       "WARN router: rule-set geosite-cn: update: http 502", kRulesetLoadFail},
      {"rule-set initial",
       "ERROR rule-set[geoip-cn]: initial rule-set: open file", kRulesetLoadFail},
      {"rule-set without an action word falls through",
       "WARN rule-set geoip-cn is outdated", ""},
      {"rule-set without an action word reaches router",
       "WARN router: rule-set geoip-cn is outdated", kRoutingFail},
      {"dns exchange failed",
       "ERROR dns: exchange failed for example.com. IN A: context deadline exceeded",
       kRoutingFail},
      {"dns lookup failed", "error dns: lookup failed for x.org", kRoutingFail},
      {"dns without space goes on to vless",
       "ERROR dns:exchange failed outbound/vless[proxy] dial tcp", kConnectFail},
      {"dns without space and nothing else", "ERROR dns:exchange failed for x.org", ""},
      {"vless timeout", "ERROR outbound/vless[proxy]: read: i/o timeout", kConnectFail},
      {"vless refused", "ERROR outbound/vless[proxy]: connection refused", kConnectFail},
      {"vless reset", "warn OUTBOUND/VLESS[PROXY]: connection reset by peer", kConnectFail},
      {"vless without a connection word", "ERROR outbound/vless[proxy]: closed", ""},
      {"other outbound", "ERROR outbound/direct: dial tcp: i/o timeout", ""},
      {"dotted capital I (U+0130)", "PAN\xC4\xB0" "C: boom", kCrash},
      {"Kelvin sign (U+212A) in handshake",
       "ERROR reality handsha\xE2\x84\xAA" "e", kRealityHandshakeFail},
      {"level word inside another word still opens the gate",
       "Errors: outbound/vless[proxy]: dial tcp", kConnectFail},
      {"invalid bytes around words", "\xff" "ERROR\xfe outbound/vless[proxy]\xff dial", kConnectFail},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Classify(c.line), c.want);
  }
}

// The six constants pass, and near misses by case, a trailing space, an empty text or a prefix do
// not.
TEST(ClassifyTest, ErrorTypesAreExactlySix) {
  for (auto t : {kConnectFail, kRealityHandshakeFail, kRulesetLoadFail, kRoutingFail, kCrash, kOther}) {
    EXPECT_TRUE(IsErrorType(t)) << t;
  }
  for (const char* t : {"", "foo", "Crash", "crash ", "connect"}) EXPECT_FALSE(IsErrorType(t)) << t;
}

}  // namespace
}  // namespace mirakon::report
