#include "base/json.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirakon::json {
namespace {

TEST(JsonDumpTest, IndentedSortedWithHtmlSafeEscapes) {
  Json j = {{"b", {1, 2}}, {"a", "<x&y>"}, {"empty", Json::array()}, {"o", Json::object()}};
  EXPECT_EQ(Dump(j, 2),
            "{\n  \"a\": \"\\u003cx\\u0026y\\u003e\",\n  \"b\": [\n    1,\n    2\n  ],\n"
            "  \"empty\": [],\n  \"o\": {}\n}");
}

TEST(JsonDumpTest, CompactKeepsOrderAndReplacesInvalidUtf8) {
  OrderedJson j;
  j["z"] = "中\u2028\u2029";
  j["a"] = std::string("bad\xff");
  EXPECT_EQ(Dump(j), "{\"z\":\"中\\u2028\\u2029\",\"a\":\"bad\xEF\xBF\xBD\"}");
  // A cut multi-byte sequence: one U+FFFD per broken byte.
  OrderedJson cut;
  cut["n"] = std::string("\xE6\x88" "5");
  EXPECT_EQ(Dump(cut), "{\"n\":\"\xEF\xBF\xBD\xEF\xBF\xBD" "5\"}");
}

TEST(JsonParseTest, StrictAndNonThrowing) {
  EXPECT_TRUE(Parse("  {\"a\":1}\n"));
  EXPECT_TRUE(Parse("null"));
  EXPECT_FALSE(Parse("{\"a\":1} x"));
  EXPECT_FALSE(Parse("{"));
  EXPECT_FALSE(Parse(""));
}

// `depth` levels of `open`, then `inner`, then as many `close`.
std::string Nested(int depth, const char* open, const char* close, const char* inner = "") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonParseTest, NestingAndSizeAreLimited) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case kCases[] = {
      {"arrays at the limit", Nested(kMaxDepth, "[", "]"), true},
      {"arrays one past", Nested(kMaxDepth + 1, "[", "]"), false},
      {"objects at the limit", Nested(kMaxDepth, "{\"a\":", "}", "1"), true},
      {"objects one past", Nested(kMaxDepth + 1, "{\"a\":", "}", "1"), false},
      {"100,000 deep", Nested(100000, "[", "]"), false},
      {"unclosed and deep", std::string(100000, '['), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.text).has_value(), c.ok);
    EXPECT_EQ(ParseOrdered(c.text).has_value(), c.ok);
  }
  // One byte over the limit is refused before any parsing; a data file's
  // worth is read.
  EXPECT_FALSE(ParseOrdered(std::string(kMaxTextBytes + 1, ' ')));
  EXPECT_FALSE(Parse(std::string(kMaxTextBytes - 1, ' ') + "1 "));
  EXPECT_TRUE(ParseOrdered("\"" + std::string(1 << 20, 'x') + "\""));
}

// The stack of a secondary thread on macOS. Sanitizer builds make every
// frame several times larger, so they get a stack scaled to match.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSmallStack = 8 * 512 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kSmallStack = 8 * 512 * 1024;
#else
constexpr std::size_t kSmallStack = 512 * 1024;
#endif
#else
constexpr std::size_t kSmallStack = 512 * 1024;
#endif

// A tree of the deepest accepted text is parsed, copied, printed and freed on
// a thread with a 512 KiB stack; a text nested 100,000 deep is refused there.
TEST(JsonParseTest, DeepTextsAreSafeOnASmallStack) {
  struct Outcome {
    bool deepest_ok = false;
    std::string dumped;
    bool hostile_refused = false;
  } outcome;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* out = static_cast<Outcome*>(arg);
    const std::string deepest = Nested(kMaxDepth, "{\"k\":", "}", "1");
    if (auto doc = ParseOrdered(deepest)) {
      OrderedJson copy = *doc;
      out->deepest_ok = true;
      out->dumped = Dump(copy);
    }
    std::string hostile = "{\"a\":" + Nested(100000, "[", "]") + "}";
    std::vector<Member> members;
    out->hostile_refused = !ParseOrdered(hostile, &members) && members.empty();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &outcome), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(outcome.deepest_ok);
  EXPECT_EQ(outcome.dumped.size(), static_cast<std::size_t>(kMaxDepth) * 6 + 1);
  EXPECT_TRUE(outcome.hostile_refused);
}

TEST(JsonParseTest, RepeatedMembersKeepFirstPlaceLastValueAndAreAllListed) {
  std::vector<Member> members;
  auto doc = ParseOrdered(R"({"b":"x","a":{"n":[1]},"b":443,"A":null})", &members);
  ASSERT_TRUE(doc);
  EXPECT_EQ(Dump(*doc), R"({"b":443,"a":{"n":[1]},"A":null})");
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].name, "b");
  EXPECT_EQ(members[0].value, "x");
  EXPECT_EQ(members[1].name, "a");
  EXPECT_EQ(Dump(members[1].value), R"({"n":[1]})");
  EXPECT_EQ(members[2].name, "b");
  EXPECT_EQ(members[2].value, 443);
  EXPECT_TRUE(members[3].value.is_null());

  auto sorted = Parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(Dump(*sorted), R"({"a":2,"b":3})");

  // Only the outermost object lists members; other documents list none.
  ASSERT_TRUE(ParseOrdered(R"([{"a":1}])", &members));
  EXPECT_TRUE(members.empty());
  ASSERT_TRUE(ParseOrdered("null", &members));
  EXPECT_TRUE(members.empty());
  EXPECT_FALSE(ParseOrdered(R"({"a":1,"a":)", &members));
  EXPECT_TRUE(members.empty());
}

TEST(JsonFieldTest, ExactThenCaseInsensitive) {
  static const char* const kFields[] = {"server", "Server_Port"};
  EXPECT_EQ(MatchField("server", kFields), 0);
  EXPECT_EQ(MatchField("SERVER", kFields), 0);
  EXPECT_EQ(MatchField("server_port", kFields), 1);
  EXPECT_EQ(MatchField("serverport", kFields), -1);
}

}  // namespace
}  // namespace mirakon::json
