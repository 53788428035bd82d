/*
 * Pins down DecodeConnections, which turns a connections reply body into a list of Connection
 * entries or into no value at all. Fixture files supply real replies, and inline bodies cover
 * refusals and the member rules. Names match without regard to case. Null and unknown members
 * leave fields empty. Duplicate names resolve in a fixed order. Escapes are decoded and invalid
 * UTF-8 is replaced. A wrong type at any depth refuses the whole body.
 */
#include "runner/route_decode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"

namespace mirakon::runner {
namespace {

// If the fixture cannot be read, this records a non-fatal failure and returns an empty body, which
// DecodeConnections refuses.
std::string Fixture(const char* name) {
  auto body = files::Read(std::string(MIRAKON_TEST_DATA_DIR) + "/routes/" + name);
  EXPECT_TRUE(body) << body.error().text();
  return body ? *body : std::string();
}

TEST(RouteDecodeTest, CoreReply) {
  auto reply = DecodeConnections(Fixture("poll1.json"));
  ASSERT_TRUE(reply.has_value());
  // poll1.json holds six connections; entry 1 is routed direct by a rule, and entry 2 has an IP
  // but no host.
  ASSERT_EQ(reply->connections.size(), 6u);
  const Connection& c = reply->connections[1];
  EXPECT_EQ(c.id, "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  EXPECT_EQ(c.host, "www.baidu.com");
  EXPECT_EQ(c.destination_ip, "110.242.68.66");
  EXPECT_EQ(c.chains, std::vector<std::string>{"direct"});
  EXPECT_EQ(c.rule, "rule_set=geosite-cn => route(direct)");
  // A missing host decodes as an empty string and still keeps its destination IP.
  EXPECT_EQ(reply->connections[2].host, "");
  EXPECT_EQ(reply->connections[2].destination_ip, "1.1.1.1");
}

TEST(RouteDecodeTest, RepliesWithoutConnectionsAreEmpty) {
  // Both fixtures decode to a reply with an empty list, not to a failure.
  for (const char* name : {"unauthorized.json", "null_connections.json"}) {
    SCOPED_TRACE(name);
    auto reply = DecodeConnections(Fixture(name));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->connections.empty());
  }
}

TEST(RouteDecodeTest, BodiesThatDoNotDecode) {
  // Every body here must yield no value. Some are not JSON, are cut short, or carry trailing text.
  // Others have a top level that is neither an object nor null. The rest have a known member of
  // the wrong type at some depth. The last body counts too: "CONNECTIONS" matches "connections"
  // regardless of case, so 7 is a wrong type.
  const char* kBodies[] = {
      "",
      "   ",
      "404 page not found\n",
      "{\"connections\":[]",          // cut short
      "{\"connections\":[]} extra",   // trailing text
      "[]",                           // not an object
      "\"connections\"",
      "42",
      "{\"connections\":{}}",
      "{\"connections\":\"none\"}",
      "{\"connections\":[42]}",
      "{\"connections\":[{\"id\":5}]}",
      "{\"connections\":[{\"id\":\"a\",\"metadata\":\"x\"}]}",
      "{\"connections\":[{\"metadata\":{\"host\":true}}]}",
      "{\"connections\":[{\"metadata\":{\"destinationIP\":[]}}]}",
      "{\"connections\":[{\"chains\":\"proxy\"}]}",
      "{\"connections\":[{\"chains\":[1]}]}",
      "{\"connections\":[{\"rule\":{}}]}",
      // A wrong type anywhere drops the whole reply, good entries included.
      "{\"connections\":[{\"id\":\"ok\",\"metadata\":{\"host\":\"a\"}},{\"id\":1}]}",
      "{\"CONNECTIONS\":7}",
  };
  // has_value alone is checked, since a refused body carries no list to compare.
  for (const char* body : kBodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(DecodeConnections(body).has_value());
  }
}

TEST(RouteDecodeTest, FieldRules) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<Connection> want;
  };
  // Each case must decode, and the list must equal want member by member. On case variants,
  // "Connections" starts with 0x43 and "connections" with 0x63, so the lowercase name sorts last
  // and its "lower" wins. On exact duplicates, the later value wins, so a later null empties the
  // list.
  const Case kCases[] = {
      {"null document", "null", {}},
      {"empty object", "{}", {}},
      {"null connection is an empty one", "{\"connections\":[null]}", {Connection{}}},
      {"names match without regard to case",
       R"({"Connections":[{"ID":"x","MetaData":{"HOST":"h","DestinationIp":"1.2.3.4"},"Chains":["proxy"],"RULE":"r"}]})",
       {{"x", "h", "1.2.3.4", {"proxy"}, "r"}}},
      {"nulls leave fields empty",
       R"({"connections":[{"id":null,"metadata":null,"chains":null,"rule":null}]})",
       {Connection{}}},
      {"null inside the chain list", R"({"connections":[{"chains":[null,"direct"]}]})",
       {{"", "", "", {"", "direct"}, ""}}},
      {"unknown members of any type are ignored",
       R"({"memory":{"x":[1]},"connections":[{"upload":"x","start":[],"metadata":{"sourcePort":5,"host":"h"}}]})",
       {{"", "h", "", {}, ""}}},
      {"of members differing in case the last in byte order wins",
       R"({"connections":[{"id":"lower"}],"Connections":[{"id":"upper"}]})",
       {{"lower", "", "", {}, ""}}},
      {"an exact duplicate keeps its last value", R"({"connections":[{"rule":"a","rule":"b"}]})",
       {{"", "", "", {}, "b"}}},
      {"a later null empties the list", R"({"connections":[{"id":"a"}],"connections":null})", {}},
      {"escapes", R"({"connections":[{"metadata":{"host":"\u4f8b\u5b50.cn"}}]})",
       {{"", "例子.cn", "", {}, ""}}},
      {"broken utf-8 becomes U+FFFD per byte",
       "{\"connections\":[{\"metadata\":{\"host\":\"a\xff\xfe" "b\"}}]}",
       {{"", "a\uFFFD\uFFFDb", "", {}, ""}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto reply = DecodeConnections(c.body);
    ASSERT_TRUE(reply.has_value());
    // The sizes are asserted first, so indexing reply->connections by want's indices stays in
    // range.
    ASSERT_EQ(reply->connections.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const Connection& got = reply->connections[i];
      EXPECT_EQ(got.id, c.want[i].id);
      EXPECT_EQ(got.host, c.want[i].host);
      EXPECT_EQ(got.destination_ip, c.want[i].destination_ip);
      EXPECT_EQ(got.chains, c.want[i].chains);
      EXPECT_EQ(got.rule, c.want[i].rule);
    }
  }
}

TEST(RouteDecodeTest, DeepNestingInAnIgnoredMemberIsHarmless) {
  // Puts 200000 nested arrays inside an ignored member. The decode must still succeed and read the
  // connections that follow, so depth in a skipped value never causes a failure.
  const std::size_t depth = 200000;
  const std::string body = "{\"memory\":" + std::string(depth, '[') + std::string(depth, ']') +
                           ",\"connections\":[{\"id\":\"a\"}]}";
  auto reply = DecodeConnections(body);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->connections.size(), 1u);
  EXPECT_EQ(reply->connections[0].id, "a");
}

}  // namespace
}  // namespace mirakon::runner
