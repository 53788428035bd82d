#include "base/json.h"

#include <gtest/gtest.h>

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

TEST(JsonFieldTest, ExactThenCaseInsensitive) {
  static const char* const kFields[] = {"server", "Server_Port"};
  EXPECT_EQ(MatchField("server", kFields), 0);
  EXPECT_EQ(MatchField("SERVER", kFields), 0);
  EXPECT_EQ(MatchField("server_port", kFields), 1);
  EXPECT_EQ(MatchField("serverport", kFields), -1);
}

}  // namespace
}  // namespace mirakon::json
