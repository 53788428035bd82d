/*
 * Table-driven checks of the HTTP helpers: each case feeds one input to a parser and compares its
 * result code or optional, and for complete or accepted cases the parsed fields too. SCOPED_TRACE
 * labels each failure with its case, and one known-good request is parsed again at the end to
 * check the fields it fills.
 */
#include "http_message.h"

#include <gtest/gtest.h>

namespace mirakon::fakes::standin {
namespace {

TEST(StandinHttpMessageTest, RequestHeads) {
  struct Case {
    const char* name;
    std::string data;
    HeadResult result;
    // Checked only for kComplete; the other cases put 0 here.
    std::size_t size;  // when complete
  };
  // X-Empty has an empty value, which Find must report as "" rather than nullopt.
  const std::string ok = "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nX-Empty:\r\n\r\n";
  // Sizes are counted by hand: "bare line ends" is 15 + 5 + 1 = 21 bytes and "leading empty line"
  // is 2 + 16 + 2 = 20, since the skipped empty line counts; "complete" expects ok.size() because
  // the trailing body is not part of the head.
  const Case kCases[] = {
      {"complete", ok + "body", HeadResult::kComplete, ok.size()},
      {"bare line ends", "GET / HTTP/1.0\nA: b\n\n", HeadResult::kComplete, 21},
      {"leading empty line", "\r\nGET / HTTP/1.1\r\n\r\n", HeadResult::kComplete, 20},
      {"no end yet", "GET / HTTP/1.1\r\nA: b\r\n", HeadResult::kIncomplete, 0},
      {"nothing", "", HeadResult::kIncomplete, 0},
      {"endless line", std::string(kMaxHeadBytes + 1, 'a'), HeadResult::kTooLarge, 0},
      {"too many headers", "GET / HTTP/1.1\r\n" + [] {
         std::string h;
         // i runs from 0 to kMaxHeaderCount inclusive, one header line more than the limit allows.
         for (std::size_t i = 0; i <= kMaxHeaderCount; ++i) h += "A: b\r\n";
         return h;
       }() + "\r\n",
       HeadResult::kTooLarge, 0},
      {"HTTP/2", "GET / HTTP/2\r\n\r\n", HeadResult::kMalformed, 0},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", HeadResult::kMalformed, 0},
      {"space in target", "GET /a b HTTP/1.1\r\n\r\n", HeadResult::kMalformed, 0},
      {"no version", "GET /\r\n\r\n", HeadResult::kMalformed, 0},
      {"control byte in value", std::string("GET / HTTP/1.1\r\nA: b\x01\r\n\r\n"), HeadResult::kMalformed, 0},
      {"space before colon", "GET / HTTP/1.1\r\nA : b\r\n\r\n", HeadResult::kMalformed, 0},
      {"folded", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HeadResult::kMalformed, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageHead head;
    std::size_t size = 0;
    EXPECT_EQ(ParseRequestHead(c.data, head, size), c.result);
    if (c.result == HeadResult::kComplete) {
      EXPECT_EQ(size, c.size);
    }
  }

  // Find ignores letter case, so "host" and "X-EMPTY" match the headers as written in ok.
  MessageHead head;
  std::size_t size = 0;
  ASSERT_EQ(ParseRequestHead(ok, head, size), HeadResult::kComplete);
  EXPECT_EQ(head.first, "GET");
  EXPECT_EQ(head.second, "http://a.test/");
  EXPECT_EQ(head.third, "HTTP/1.1");
  EXPECT_EQ(head.Find("host"), "a.test");
  EXPECT_EQ(head.Find("X-EMPTY"), "");
  EXPECT_EQ(head.Find("Missing"), std::nullopt);
}

TEST(StandinHttpMessageTest, ResponseHeads) {
  struct Case {
    const char* data;
    HeadResult result;
    const char* status;
    const char* reason;
  };
  // The second case has no reason phrase, so its start line has one space and third is empty; "20"
  // and "2x0" fail the three-digit check and "ICY" the version.
  constexpr Case kCases[] = {
      {"HTTP/1.1 204 No Content\r\n\r\n", HeadResult::kComplete, "204", "No Content"},
      {"HTTP/1.0 200\r\nA: b\r\n\r\n", HeadResult::kComplete, "200", ""},
      {"HTTP/1.1 20 OK\r\n\r\n", HeadResult::kMalformed, "", ""},
      {"HTTP/1.1 2x0 OK\r\n\r\n", HeadResult::kMalformed, "", ""},
      {"ICY 200 OK\r\n\r\n", HeadResult::kMalformed, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data);
    MessageHead head;
    std::size_t size = 0;
    ASSERT_EQ(ParseResponseHead(c.data, head, size), c.result);
    if (c.result != HeadResult::kComplete) continue;
    EXPECT_EQ(head.second, c.status);
    EXPECT_EQ(head.third, c.reason);
  }
}

TEST(StandinHttpMessageTest, Urls) {
  struct Case {
    const char* target;
    bool ok;
    const char* host;
    int port;
    const char* path;
  };
  // Refused cases cover the scheme, user information, ports 0 and 65536, an empty or non-numeric
  // port, an empty host, a "%" in the host and an unclosed bracket.
  constexpr Case kCases[] = {
      {"http://127.0.0.1:8080/a?b=1", true, "127.0.0.1", 8080, "/a?b=1"},
      {"HTTP://Example.Test", true, "Example.Test", 80, "/"},
      {"http://a.test?x", true, "a.test", 80, "/?x"},
      {"http://a.test/p#frag", true, "a.test", 80, "/p"},
      {"http://[::1]:81/", true, "::1", 81, "/"},
      {"https://a.test/", false, "", 0, ""},
      {"/relative", false, "", 0, ""},
      {"http://user@a.test/", false, "", 0, ""},
      {"http://a.test:0/", false, "", 0, ""},
      {"http://a.test:65536/", false, "", 0, ""},
      {"http://a.test:/", false, "", 0, ""},
      {"http://a.test:8x/", false, "", 0, ""},
      {"http:///path", false, "", 0, ""},
      {"http://a%2etest/", false, "", 0, ""},
      {"http://[::1/", false, "", 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    auto url = ParseHttpUrl(c.target);
    ASSERT_EQ(url.has_value(), c.ok);
    if (!url) continue;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }

  // ParseAuthority serves CONNECT targets: brackets are stripped from an IPv6 host and
  // JoinHostPort puts them back.
  auto connect = ParseAuthority("[::1]:443", 443);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->host, "::1");
  EXPECT_EQ(JoinHostPort(connect->host, connect->port), "[::1]:443");
  EXPECT_EQ(ParseAuthority("a.test", 443)->port, 443);
  EXPECT_FALSE(ParseAuthority("a.test:1:2", 443));
  EXPECT_EQ(JoinHostPort("127.0.0.1", 80), "127.0.0.1:80");
}

TEST(StandinHttpMessageTest, ContentLength) {
  struct Case {
    std::vector<const char*> values;
    std::optional<std::uint64_t> want;
  };
  // Values go under a lower-case header name, showing the match ignores case; the 20-digit value
  // exceeds the 18-digit limit.
  const Case kCases[] = {
      {{}, 0},
      {{"12"}, 12},
      {{"7", "7"}, 7},
      {{"7", "8"}, std::nullopt},
      {{"-1"}, std::nullopt},
      {{"1 2"}, std::nullopt},
      {{""}, std::nullopt},
      {{"99999999999999999999"}, std::nullopt},
  };
  for (const auto& c : kCases) {
    MessageHead head;
    for (const char* v : c.values) head.headers.push_back({"content-length", v});
    EXPECT_EQ(ContentLength(head), c.want) << (c.values.empty() ? "<none>" : c.values[0]);
  }
}

TEST(StandinHttpMessageTest, BasicCredentials) {
  struct Case {
    const char* header;
    bool ok;
    const char* user;
    const char* pass;
  };
  // "Basic d" holds a single base64 character, a length the decoder refuses, and "****" is outside
  // the alphabet; the padded third and unpadded fourth cases must decode alike.
  constexpr Case kCases[] = {
      {"Basic dTpw", true, "u", "p"},
      {"basic  dTpw", true, "u", "p"},
      {"Basic dTpwOnE=", true, "u", "p:q"},
      {"Basic dTpwOnE", true, "u", "p:q"},
      {"Basic Og==", true, "", ""},
      {"Basic dXNlcg==", false, "", ""},  // "user": no colon
      {"Basic ****", false, "", ""},
      {"Basic d", false, "", ""},
      {"Bearer dTpw", false, "", ""},
      {"dTpw", false, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.header);
    auto creds = BasicCredentials(c.header);
    ASSERT_EQ(creds.has_value(), c.ok);
    if (!creds) continue;
    EXPECT_EQ(creds->first, c.user);
    EXPECT_EQ(creds->second, c.pass);
  }
  // Different lengths are refused before any byte is compared.
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "abcd"));
}

TEST(StandinHttpMessageTest, SimpleResponse) {
  // Content-Type comes before the extra line and Content-Length 2 is the size of "{}"; the second
  // call shows an empty content type leaves its line out.
  EXPECT_EQ(SimpleResponse(401, "application/json", "{}", "X-A: b\r\n"),
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nX-A: b\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_EQ(SimpleResponse(502, "", ""), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace mirakon::fakes::standin
