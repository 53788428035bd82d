/*
 * ParseQuery form-decodes a query string into name/value pairs, dropping any pair it cannot
 * decode, and QueryValue looks a name up in those pairs. ParseUrl splits a URL into scheme, user,
 * host, query and fragment, lower-casing the scheme and decoding the fragment. It refuses bad
 * escapes and characters not allowed in their part.
 */
#include "configgen/url.h"

#include <gtest/gtest.h>

namespace mirakon::configgen {
namespace {

TEST(QueryTest, FormDecodingSkipsBrokenPairs) {
  // Five pairs survive: a=1, b, noval, a=2 and the decoded 中. "bad" with %zz, "semi" with ';', and
  // the empty piece between "&&" are dropped. QueryValue gives "1" for "a", so the first of
  // several repeated names wins, and it gives "" both for a missing name and for noval.
  auto q = ParseQuery("a=1&b=x+y%21&bad=%zz&semi=1;2&&noval&a=2&%E4%B8%AD=文");
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(QueryValue(q, "a"), "1");
  EXPECT_EQ(QueryValue(q, "b"), "x y!");
  EXPECT_EQ(QueryValue(q, "bad"), "");
  EXPECT_EQ(QueryValue(q, "semi"), "");
  EXPECT_EQ(QueryValue(q, "noval"), "");
  EXPECT_EQ(QueryValue(q, "中"), "文");
}

TEST(UrlTest, Shapes) {
  auto u = ParseUrl("VLess://user:pw@[::1]:80/p%20ath?x=1#frag%20x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "vless");
  EXPECT_TRUE(u->has_user);
  EXPECT_EQ(u->username, "user");
  // host keeps the brackets and the port together.
  EXPECT_EQ(u->host, "[::1]:80");
  EXPECT_EQ(u->raw_query, "x=1");
  EXPECT_EQ(u->fragment, "frag x");

  // Without "//" there is no authority, so the text parses but its host is empty.
  auto opaque = ParseUrl("vless:host:1");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->host, "");
  // A URL with an empty scheme is refused.
  EXPECT_FALSE(ParseUrl(":nope"));
  EXPECT_FALSE(ParseUrl("vless://h/%zz"));
  EXPECT_FALSE(ParseUrl("vless://h%41/"));      // escaped ASCII in a host
  EXPECT_TRUE(ParseUrl("vless://h%E4%B8%AD/"));  // escaped UTF-8 is fine
  EXPECT_FALSE(ParseUrl("vless://u{s}@h/"));
  EXPECT_FALSE(ParseUrl("vless://h\x7f/"));
}

}  // namespace
}  // namespace mirakon::configgen
