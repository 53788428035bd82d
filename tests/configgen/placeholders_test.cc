/*
 * ReplaceAll walks a JSON document and rewrites placeholder names found inside string values at
 * any depth, leaving object keys, numbers, booleans and null as they were. Each string is scanned
 * left to right, and text put in by a replacement is not scanned again, whatever order the map
 * lists its entries in.
 */
#include "configgen/placeholders.h"

#include <gtest/gtest.h>

namespace mirakon::configgen {
namespace {

using json::Json;

TEST(ReplaceAllTest, StringsAtAnyDepthKeysUntouched) {
  const Placeholders map = {{"__SERVER__", "s.example"}, {"__SERVER_IP__", "192.0.2.1"}, {"__UUID__", "u"}};
  struct Case {
    const char* in;
    const char* out;
  };
  // "___SERVER__" keeps its first underscore because the match begins at the second one. In
  // "__UUID__SERVER__" the closing "__" of the first match is used up, so "SERVER__" has no
  // opening pair left and stays as it is.
  const Case kCases[] = {
      {"__SERVER__", "s.example"},
      {"__SERVER_IP__/32", "192.0.2.1/32"},
      {"___SERVER__", "_s.example"},
      {"__UUID____UUID__", "uu"},
      {"__UUID__SERVER__", "uSERVER__"},
      {"__OTHER__ and __", "__OTHER__ and __"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    // The key "__UUID__" is a placeholder name too, yet the expected document keeps it, just as it
    // keeps 443, true and null.
    Json doc = {{"__UUID__", {{"deep", Json::array({c.in, 443, true, nullptr})}}}};
    ReplaceAll(doc, map);
    EXPECT_EQ(doc, (Json{{"__UUID__", {{"deep", Json::array({c.out, 443, true, nullptr})}}}}));
  }
}

TEST(ReplaceAllTest, InsertedValuesAreNotSearchedAgain) {
  // Whatever the order of the map, a value that reads like another
  // placeholder is kept as it is.
  for (const Placeholders& map : {Placeholders{{"__A__", "__B__"}, {"__B__", "x"}},
                                  Placeholders{{"__B__", "x"}, {"__A__", "__B__"}}}) {
    // With either map order, "__A__" becomes "__B__" and is left alone, while the original "__B__"
    // becomes "x".
    Json doc = "__A__|__B__";
    ReplaceAll(doc, map);
    EXPECT_EQ(doc, "__B__|x");
  }
}

}  // namespace
}  // namespace mirakon::configgen
