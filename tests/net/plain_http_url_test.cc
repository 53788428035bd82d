/*
 * Checks ParsePlainUrl and ResolveLocation against tables of cases. The parser must lower-case the
 * scheme and host, supply port 80 when none is given and drop the fragment. It must refuse
 * credentials, other schemes, ports 0 and 65536, ports with non-digits, an empty host, spaces,
 * line breaks and an unclosed bracket. The resolver must join relative, query-only,
 * scheme-relative and absolute locations against a parsed base.
 */
#include "net/plain_http_url.h"

#include <gtest/gtest.h>

namespace mirakon::net {
namespace {

TEST(PlainHttpUrlTest, ParsesWhatARequestLineNeedsAndRefusesTheRest) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: refused
    const char* target;
    const char* authority;
  };
  constexpr Case kCases[] = {
      {"http://127.0.0.1:9090/connections", "http://127.0.0.1:9090", "/connections",
       "127.0.0.1:9090"},
      {"HTTP://WWW.Example.TEST", "http://www.example.test:80", "/", "www.example.test"},
      {"http://h.test?q=1#frag", "http://h.test:80", "/?q=1", "h.test"},
      {"https://h.test:443/a", "https://h.test:443", "/a", "h.test"},
      {"http://[::1]:8080/x", "http://[::1]:8080", "/x", "[::1]:8080"},
      {"http://user:pw@h.test/", nullptr, "", ""},
      {"ftp://h.test/", nullptr, "", ""},
      {"http://h.test:0/", nullptr, "", ""},
      {"http://h.test:65536/", nullptr, "", ""},
      {"http://h.test:8x/", nullptr, "", ""},
      {"http:///path", nullptr, "", ""},
      {"http://h.test/a b", nullptr, "", ""},
      {"http://h.test/a\r\nX: y", nullptr, "", ""},
      {"http://[::1/", nullptr, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    auto u = ParsePlainUrl(c.url);
    // Refused cases check only that nothing came back, so their target and authority fields are
    // never read.
    if (c.origin == nullptr) {
      EXPECT_FALSE(u);
      continue;
    }
    // ASSERT rather than EXPECT because u is dereferenced below; a failure here ends the whole
    // test, not just this case.
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Origin(), c.origin);
    EXPECT_EQ(u->target, c.target);
    EXPECT_EQ(u->Authority(), c.authority);
  }
}

TEST(PlainHttpUrlTest, LocationsResolveAgainstTheAnswersUrl) {
  const auto base = ParsePlainUrl("http://h.test:81/dir/page?x=1");
  ASSERT_TRUE(base);
  struct Case {
    const char* location;
    const char* want;  // nullptr: unusable
  };
  // "next" replaces page under /dir/ and "?y=2" keeps the path but swaps the query;
  // "//elsewhere.test/p" keeps only the scheme, so port 81 is dropped.
  constexpr Case kCases[] = {
      {"/other", "http://h.test:81/other"},
      {"next", "http://h.test:81/dir/next"},
      {"?y=2", "http://h.test:81/dir/page?y=2"},
      {"//elsewhere.test/p", "http://elsewhere.test/p"},
      {"https://secure.test/", "https://secure.test/"},
      {"file:///etc/passwd", "file:///etc/passwd"},  // the caller refuses the scheme
      {"", nullptr},
      {"/a\r\nb", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.location);
    auto got = ResolveLocation(*base, c.location);
    if (c.want == nullptr) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace mirakon::net
