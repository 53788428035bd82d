#include <gtest/gtest.h>

#include "configgen/profile.h"

namespace mirakon::configgen {
namespace {

// Key text that Validate accepts as public_key; the tests here only compare it back exactly.
constexpr const char* kKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA";
// The lower-case UUID used in every link; results compare equal to it, which shows the uuid's case
// and hyphens are kept as given.
constexpr const char* kUuid = "0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41";

std::string Link(const std::string& hostport, const std::string& query,
                 const std::string& fragment = "") {
  std::string link = std::string("vless://") + kUuid + "@" + hostport + "?" + query;
  if (!fragment.empty()) link += "#" + fragment;
  return link;
}

// The smallest query these tests treat as good: REALITY security, sni, pbk and sid. Cases append
// "&..." to it, and because the first sni wins, an appended sni cannot replace the one given here.
std::string GoodQuery() { return std::string("security=reality&sni=www.apple.com&pbk=") + kKey + "&sid=ab12"; }

TEST(ParseVLESSTest, ReadsEveryPartOfALink) {
  // The surrounding " \t" and "\r\n" show that ParseAny trims whitespace before choosing a reader.
  // An empty flow= becomes xtls-rprx-vision, the given fp is replaced by the one fixed
  // fingerprint, and the fragment mixes percent escapes with raw UTF-8 yet decodes to the name
  // checked below.
  auto p = ParseAny(" \t" + Link("example.net:8443", GoodQuery() + "&type=tcp&fp=firefox&flow=",
                                 "%E6%88%91%20HK 😀") + "\r\n");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->name, "我 HK 😀");
  EXPECT_EQ(p->server, "example.net");
  EXPECT_EQ(p->server_port, 8443);
  EXPECT_EQ(p->uuid, kUuid);
  EXPECT_EQ(p->server_name, "www.apple.com");
  EXPECT_EQ(p->public_key, kKey);
  EXPECT_EQ(p->short_id, "ab12");
  EXPECT_EQ(p->flow, "xtls-rprx-vision");
  EXPECT_EQ(p->fingerprint, "chrome");
}

TEST(ParseVLESSTest, FieldDetails) {
  // One row per field check: field points to a std::string member of Profile and is read through
  // .* in the loop, so one table covers several fields; the integer port is checked after the loop
  // instead.
  struct Case {
    const char* name;
    std::string link;
    std::string Profile::*field;
    const char* want;
  };
  const Case kCases[] = {
      {"ipv6 brackets removed", Link("[2001:db8::1]:443", GoodQuery()), &Profile::server, "2001:db8::1"},
      {"first sni wins", Link("h.example:1", GoodQuery() + "&sni=other.example"), &Profile::server_name,
       "www.apple.com"},
      {"double-escaped name", Link("h.example:1", GoodQuery(), "%2541"), &Profile::name, "A"},
      {"second decoding fails", Link("h.example:1", GoodQuery(), "100%25"), &Profile::name, ""},
      {"plus stays in name", Link("h.example:1", GoodQuery(), "a+b"), &Profile::name, "a+b"},
      {"raw utf-8 in name", Link("h.example:1", GoodQuery(), "香港 01"), &Profile::name, "香港 01"},
      {"password dropped",
       std::string("vless://") + kUuid + ":secret@h.example:1?" + GoodQuery(), &Profile::uuid, kUuid},
      {"escaped uuid", "vless://0b7c1f5e%2D3a52-4d26-9c7f-2d1e5a9b8c41@h.example:1?" + GoodQuery(),
       &Profile::uuid, kUuid},
      {"query plus is space, escapes decoded",
       Link("h.example:1", std::string("security=reality&sni=www.apple.com&pbk=") + kKey +
                               "&sid=ab12&spx=%2F+x"),
       &Profile::short_id, "ab12"},
      {"capital scheme to ParseVLESS", "VLESS://" + Link("h.example:1", GoodQuery()).substr(8),
       &Profile::server, "h.example"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = ParseVLESS(c.link);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ((*p).*(c.field), c.want);
  }
  // Port 0 in a link is replaced by 443.
  auto p = ParseVLESS(Link("h.example:0", GoodQuery()));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->server_port, 443);
  // The leading zeros in "000443" still read as 443, and type=raw passes the transport rule that
  // refuses ws and TCP below.
  p = ParseVLESS(Link("h.example:000443", GoodQuery() + "&type=raw"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->server_port, 443);
}

TEST(ParseVLESSTest, RefusedLinks) {
  struct Case {
    std::string link;
    const char* error;
  };
  const std::string q = GoodQuery();
  const Case kCases[] = {
      {"vmess://x@h.example:1?" + q, "not a vless:// link"},
      {Link("h.example:44a", q), "not a vless:// link"},
      {Link("h.example:1", q, "bad%zzescape"), "not a vless:// link"},
      {"vless://0b7c%zz@h.example:1?" + q, "not a vless:// link"},
      {Link("h.exa%zzmple:1", q), "not a vless:// link"},
      {Link("h.exa mple:1", q), "not a vless:// link"},
      {Link("h.example:1", q, "name\x01"), "not a vless:// link"},
      {Link("h.example:1", q + "\n&x=1"), "not a vless:// link"},
      {Link("[::1:1", q), "not a vless:// link"},
      {Link("h.example:1", "security=REALITY&sni=a.b"), "security must be reality"},
      {Link("h.example:1", "sni=a.b"), "security must be reality"},
      {Link("h.example:1", q + "&type=ws"), "transport must be tcp"},
      {Link("h.example:1", q + "&type=TCP"), "transport must be tcp"},
      {Link("h.example", q), "bad port"},
      {Link("h.example:", q), "bad port"},
      {Link("h.example:99999999999999999999", q), "bad port"},
      {Link("h.example:65536", q), "server_port out of range"},
      {"vless://h.example:1?" + q, "uuid must be a UUID"},
      {Link("h.example:1", q + "&flow=xtls-rprx-direct"), "flow must be xtls-rprx-vision"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.link);
    auto p = ParseVLESS(c.link);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), std::string("invalid profile: ") + c.error);
    // Beyond the text, Is checks that the error is of the ErrInvalidProfile kind.
    EXPECT_TRUE(Is(p.error(), ErrInvalidProfile()));
  }
  // ParseAny only takes the lower-case prefix for a link.
  auto upper = ParseAny("VLESS://" + Link("h.example:1", q).substr(8));
  // Once refused as a link, the upper-case text falls through to the JSON reader and fails there.
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().text(), "invalid profile: bad JSON profile");
}

TEST(ParseJSONProfileTest, ReadsMembersAsOtherToolsWriteThem) {
  // Member names match whatever their case ("Server", "SERVER_NAME"), a null short_id reads as
  // empty, and the unknown "extra" member is skipped along with its nested values. The port 0 then
  // becomes 443, the server name is lowered and loses its trailing dot, the given fingerprint is
  // replaced, and the absent name stays empty.
  auto p = ParseAny(std::string(R"({"Server":"h.example","server_port":0,"uuid":")") + kUuid +
                    R"(","SERVER_NAME":"A.example.","public_key":")" + kKey +
                    R"(","short_id":null,"fingerprint":"safari","extra":[1,{"x":2}]})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->server, "h.example");
  EXPECT_EQ(p->server_port, 443);
  EXPECT_EQ(p->server_name, "a.example");
  EXPECT_EQ(p->short_id, "");
  EXPECT_EQ(p->fingerprint, "chrome");
  EXPECT_EQ(p->name, "");
}

TEST(ParseJSONProfileTest, UnreadableTexts) {
  const std::string kCases[] = {
      R"({"server_port":"443"})", R"({"server_port":443.0})", R"({"server_port":1e3})",
      R"({"server_port":9223372036854775808})", R"({"server":5})", R"({"name":["x"]})",
      "[1]", "\"text\"", "{} x", "{", "", "not json",
      // Members apply in turn: a wrongly typed first one fails the text even
      // though a later one of the same name would fit.
      R"({"server_port":"x","server_port":443})", R"({"uuid":1,"UUID":"x"})",
      // Nesting past the reader's limit, in a member the profile ignores.
      R"({"extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}"};
  for (const std::string& c : kCases) {
    SCOPED_TRACE(c.substr(0, 60));
    auto p = ParseJSONProfile(c);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "invalid profile: bad JSON profile");
  }
  // A top-level JSON null is not refused as bad JSON; the refusal comes from the server rule
  // instead.
  auto null_profile = ParseAny(" null ");
  ASSERT_FALSE(null_profile);
  EXPECT_EQ(null_profile.error().text(), "invalid profile: bad server host");
  // The last of repeated well-typed members counts.
  auto repeated = ParseJSONProfile(std::string(R"({"server":"x.example","server":"h.example","uuid":")") +
                                   kUuid + R"(","server_name":"a.example","public_key":")" + kKey +
                                   R"(","server_port":1,"Server_Port":8443})");
  ASSERT_TRUE(repeated) << repeated.error().text();
  EXPECT_EQ(repeated->server, "h.example");
  EXPECT_EQ(repeated->server_port, 8443);
  // -1 is a well-typed integer, so reading passes, and the range rule gives its own text in place
  // of the generic one.
  auto negative = ParseJSONProfile(R"({"server_port":-1})");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().text(), "invalid profile: server_port out of range");
}

TEST(ProfileTest, JsonFormAndSecrets) {
  Profile p;
  p.server = "h.example";
  p.uuid = kUuid;
  p.server_name = "a<b>&";
  p.public_key = kKey;
  p.short_id = "ab";
  EXPECT_EQ(p.ToJson(), std::string("{\n  \"server\": \"h.example\",\n  \"server_port\": 0,\n  \"uuid\": \"") +
                            kUuid + "\",\n  \"server_name\": \"a\\u003cb\\u003e\\u0026\",\n  \"public_key\": \"" +
                            kKey + "\",\n  \"short_id\": \"ab\"\n}");
  // Secrets lists uuid and public_key; the two-character short_id "ab" is left out, while "ab12"
  // below is added as a third entry.
  EXPECT_EQ(p.Secrets(), (std::vector<std::string>{kUuid, kKey}));
  p.short_id = "ab12";
  EXPECT_EQ(p.Secrets(), (std::vector<std::string>{kUuid, kKey, "ab12"}));
  p.short_id = "";
  EXPECT_EQ(p.Secrets().size(), 2u);

  // What is written reads back to the same profile.
  p.name = "名字 \"q\"";
  p.short_id = "ab12";
  p.server_name = "www.apple.com";
  ASSERT_TRUE(p.Validate());
  auto back = ParseJSONProfile(p.ToJson());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);
}

}  // namespace
}  // namespace mirakon::configgen
