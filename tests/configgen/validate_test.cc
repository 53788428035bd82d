/*
 * Profile::Validate checks a profile and normalises it in place. Port 0 becomes 443, flow is set
 * to xtls-rprx-vision, fingerprint is set to one fixed value, and server_name is lower-cased and
 * loses its trailing dot, while uuid and short_id keep their case. Rules run in a fixed order and
 * the first broken one supplies the error, with changes made by earlier rules kept. Good builds a
 * profile that passes, and each case edits one field of it.
 */
#include <gtest/gtest.h>

#include "configgen/profile.h"

namespace mirakon::configgen {
namespace {

// The same key text as in the parse tests; it is 43 characters long, which the length cases below
// rely on.
constexpr const char* kKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA";

Profile Good() {
  Profile p;
  p.server = "203.0.113.7";
  p.server_port = 443;
  p.uuid = "0B7C1F5E-3A52-4D26-9C7F-2D1E5A9B8C41";
  p.server_name = "www.apple.com";
  p.public_key = kKey;
  p.short_id = "AB12";
  return p;
}

TEST(ValidateTest, AcceptsAndNormalises) {
  struct Case {
    const char* name;
    void (*edit)(Profile&);
  };
  // A CRLF inserted inside the key is ignored. Names that contain the refused domain only as part
  // of a longer label, or that have another label after it, pass, so the policy matches whole
  // trailing labels.
  const Case kCases[] = {
      {"as is", [](Profile&) {}},
      {"port 65535", [](Profile& p) { p.server_port = 65535; }},
      {"ipv6 server", [](Profile& p) { p.server = "2001:db8::7"; }},
      {"ipv6 with ipv4 tail", [](Profile& p) { p.server = "::ffff:192.0.2.1"; }},
      {"ipv4 leading zero passes as a name", [](Profile& p) { p.server = "010.1.1.1"; }},
      {"dns server", [](Profile& p) { p.server = "a-1.example.net"; }},
      {"empty short id", [](Profile& p) { p.short_id = ""; }},
      {"16 digit short id", [](Profile& p) { p.short_id = "0123456789abcdef"; }},
      {"key with line breaks", [](Profile& p) { p.public_key = std::string(kKey).insert(10, "\r\n"); }},
      {"key low bits free", [](Profile& p) { p.public_key = std::string(kKey).replace(42, 1, "B"); }},
      {"flow given", [](Profile& p) { p.flow = "xtls-rprx-vision"; }},
      {"name not microsoft", [](Profile& p) { p.server_name = "notmicrosoft.com"; }},
      {"refused with a label behind", [](Profile& p) { p.server_name = "microsoft.com.cn"; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Profile p = Good();
    // A different fingerprint is set before each edit, so the check below shows that Validate
    // overwrites a given fingerprint rather than only filling an empty one.
    p.fingerprint = "safari";
    c.edit(p);
    Status st = p.Validate();
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(p.flow, "xtls-rprx-vision");
    EXPECT_EQ(p.fingerprint, "chrome");
    EXPECT_EQ(p.uuid, "0B7C1F5E-3A52-4D26-9C7F-2D1E5A9B8C41");  // case kept
    // A second Validate on the result changes nothing, so normalising is stable.
    Profile again = p;
    ASSERT_TRUE(again.Validate());
    EXPECT_EQ(again, p);
  }
  Profile p = Good();
  // Upper case and the trailing dot are removed from server_name, but short_id "AB12" keeps its
  // case.
  p.server_name = "WWW.Apple.COM.";
  ASSERT_TRUE(p.Validate());
  EXPECT_EQ(p.server_name, "www.apple.com");
  EXPECT_EQ(p.short_id, "AB12");
}

TEST(ValidateTest, RefusesWithTheFirstBrokenRule) {
  struct Case {
    const char* name;
    void (*edit)(Profile&);
    const char* error;
  };
  // The server refuses brackets, a zone suffix, a trailing dot, '_' and a 64-character label, even
  // though server_name accepts a trailing dot. The policy message quotes server_name as given
  // ("Login.Live.COM."), not lower-cased. For the key, '=' padding, '+' and '/' from the standard
  // alphabet, and 42 or 44 characters are refused. short_id needs an even number of hex digits, at
  // most 16.
  const Case kCases[] = {
      {"port too big", [](Profile& p) { p.server_port = 65536; }, "server_port out of range"},
      {"negative port", [](Profile& p) { p.server_port = -1; }, "server_port out of range"},
      {"bracketed ipv6", [](Profile& p) { p.server = "[2001:db8::7]"; }, "bad server host"},
      {"zone", [](Profile& p) { p.server = "fe80::1%eth0"; }, "bad server host"},
      {"trailing dot", [](Profile& p) { p.server = "a.example."; }, "bad server host"},
      {"underscore", [](Profile& p) { p.server = "a_b.example"; }, "bad server host"},
      {"long label", [](Profile& p) { p.server = std::string(64, 'a') + ".example"; }, "bad server host"},
      {"empty server", [](Profile& p) { p.server = ""; }, "bad server host"},
      {"uuid braces", [](Profile& p) { p.uuid = "{0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41}"; },
       "uuid must be a UUID"},
      {"uuid line end", [](Profile& p) { p.uuid = "0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41\n"; },
       "uuid must be a UUID"},
      {"no sni", [](Profile& p) { p.server_name = ""; }, "server_name (sni) required"},
      {"microsoft", [](Profile& p) { p.server_name = "microsoft.com"; },
       "REALITY target \"microsoft.com\" is a Microsoft site; refused by policy"},
      {"under refused, quoted as given", [](Profile& p) { p.server_name = "Login.Live.COM."; },
       "REALITY target \"Login.Live.COM.\" is a Microsoft site; refused by policy"},
      {"single dot", [](Profile& p) { p.server_name = "."; }, "bad server_name"},
      {"sni underscore", [](Profile& p) { p.server_name = "a_b.example"; }, "bad server_name"},
      {"key with padding", [](Profile& p) { p.public_key = std::string(kKey) + "="; },
       "public_key must be a 32-byte base64url X25519 key"},
      {"key std alphabet", [](Profile& p) { p.public_key = std::string(kKey).replace(0, 2, "+/"); },
       "public_key must be a 32-byte base64url X25519 key"},
      {"key 42", [](Profile& p) { p.public_key = std::string(kKey).substr(0, 42); },
       "public_key must be a 32-byte base64url X25519 key"},
      {"key 44", [](Profile& p) { p.public_key = std::string(kKey) + "A"; },
       "public_key must be a 32-byte base64url X25519 key"},
      {"short id odd", [](Profile& p) { p.short_id = "abc"; }, "short_id must be 0-16 hex chars, even length"},
      {"short id 18", [](Profile& p) { p.short_id = std::string(18, 'a'); },
       "short_id must be 0-16 hex chars, even length"},
      {"short id not hex", [](Profile& p) { p.short_id = "zz"; }, "short_id must be 0-16 hex chars, even length"},
      {"other flow", [](Profile& p) { p.flow = "none"; }, "flow must be xtls-rprx-vision"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Profile p = Good();
    c.edit(p);
    Status st = p.Validate();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), std::string("invalid profile: ") + c.error);
  }
}

// Port 0 is turned into 443 before the uuid rule fails, and that change stays, so a failed
// Validate can still have altered the profile.
TEST(ValidateTest, ChangesBeforeTheFailingRuleStay) {
  Profile p = Good();
  p.server_port = 0;
  p.uuid = "nope";
  Status st = p.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "invalid profile: uuid must be a UUID");
  EXPECT_EQ(p.server_port, 443);
}

}  // namespace
}  // namespace mirakon::configgen
