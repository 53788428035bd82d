/*
 * Checks the config template text returned by ConfigTemplate. The tests cover the order of its
 * top-level members, route rules, rule sets, inbounds and outbounds; the URLs of its remote rule
 * sets; the sizes of its inline lists; the exact set of placeholders in its strings; and that
 * fakes::DanglingTags reports nothing. Decoded gives the parsed document, and json::ParseOrdered
 * is used where the order of object keys is itself under test.
 */
#include "configgen/template.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "configgen/config_fixtures.h"

namespace mirakon::configgen {
namespace {

using json::Json;

// On a parse failure this records a non-fatal failure and returns a null Json.
Json Decoded() {
  auto doc = json::Parse(ConfigTemplate());
  EXPECT_TRUE(doc.has_value());
  return doc.value_or(Json());
}

// Reads "tag" from each element and uses "" where an element has none, so a missing tag shows up
// as an empty entry in the compared list.
std::vector<std::string> TagsInOrder(const Json& list) {
  std::vector<std::string> tags;
  for (const auto& e : list) tags.push_back(e.value("tag", ""));
  return tags;
}

// Descends depth-first through both objects and arrays, collecting every string value it reaches.
void CollectStrings(const Json& node, std::vector<std::string>& out) {
  if (node.is_string()) out.push_back(node.get<std::string>());
  if (node.is_structured()) {
    for (const auto& child : node) CollectStrings(child, out);
  }
}

TEST(TemplateTest, TopLevelMembersInOrder) {
  auto doc = json::ParseOrdered(ConfigTemplate());
  ASSERT_TRUE(doc.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"log", "dns", "http_clients", "inbounds", "outbounds",
                                            "route", "experimental"}));
}

TEST(TemplateTest, RulesAndRuleSetsInOrder) {
  const Json doc = Decoded();
  const Json& rules = doc["route"]["rules"];
  // There are exactly ten rules, and kMarks[i] names a member that rule i must carry; the two
  // "rule_set" rules are told apart by the set lists checked next.
  ASSERT_EQ(rules.size(), 10u);
  // One distinguishing member per rule, in the order the core applies them.
  const char* kMarks[] = {"inbound", "action", "type", "ip_version", "ip_is_private",
                          "ip_cidr", "port", "rule_set", "rule_set", "network"};
  for (std::size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_TRUE(rules[i].contains(kMarks[i]));
  }
  EXPECT_EQ(rules[7]["rule_set"], Json::array({"encrypted-dns"}));
  EXPECT_EQ(rules[8]["rule_set"],
            Json::array({"cn-extra", "cn-extra-ip", "geosite-cn", "geosite-apple@cn",
                         "geosite-microsoft@cn", "geosite-steam@cn", "geosite-category-games@cn",
                         "geoip-cn"}));
  // Positions 6, 7 and 8 in this list are the inline sets whose contents the next-but-one test
  // measures.
  EXPECT_EQ(TagsInOrder(doc["route"]["rule_set"]),
            (std::vector<std::string>{"geosite-cn", "geoip-cn", "geosite-apple@cn",
                                      "geosite-microsoft@cn", "geosite-steam@cn",
                                      "geosite-category-games@cn", "cn-extra", "cn-extra-ip",
                                      "encrypted-dns"}));
  EXPECT_EQ(TagsInOrder(doc["inbounds"]), (std::vector<std::string>{"tun-in", "report-in"}));
  EXPECT_EQ(TagsInOrder(doc["outbounds"]), (std::vector<std::string>{"proxy", "direct"}));
}

TEST(TemplateTest, RemoteSetsPointAtTheirOwnFiles) {
  const Json doc = Decoded();
  int remote = 0;
  // Sets of other types are skipped; six remote sets are expected.
  for (const auto& set : doc["route"]["rule_set"]) {
    if (set["type"] != "remote") continue;
    ++remote;
    const std::string tag = set["tag"];
    SCOPED_TRACE(tag);
    // rfind with position 0 is a starts-with test: tags beginning with "geoip-" map to one
    // repository and all other tags to the geosite one.
    const std::string repo = tag.rfind("geoip-", 0) == 0 ? "sing-geoip" : "sing-geosite";
    EXPECT_EQ(set["url"], "https://raw.githubusercontent.com/SagerNet/" + repo + "/rule-set/" + tag + ".srs");
    // The starting local copy sits under the __RULESET_DIR__ placeholder, not under a fixed
    // folder.
    EXPECT_EQ(set["initial_path"], "__RULESET_DIR__/" + tag + ".srs");
    EXPECT_EQ(set["format"], "binary");
    EXPECT_EQ(set["http_client"], "via-proxy");
    EXPECT_EQ(set["update_interval"], "1d");
  }
  EXPECT_EQ(remote, 6);
}

TEST(TemplateTest, InlineListsHaveTheirSizesWithoutRepeats) {
  const Json doc = Decoded();
  const Json& sets = doc["route"]["rule_set"];
  struct Case {
    std::size_t set;
    std::size_t rule;
    const char* key;
    std::size_t size;
  };
  // set and rule are indexes into route.rule_set and into that set's rules; by the order checked
  // above, 6, 7 and 8 are cn-extra, cn-extra-ip and encrypted-dns.
  const Case kCases[] = {
      {6, 0, "domain_suffix", 28},
      {7, 0, "ip_cidr", 5},
      {8, 0, "domain_suffix", 19},
      {8, 1, "ip_cidr", 18},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(sets[c.set]["tag"].get<std::string>() + " " + c.key);
    const Json& list = sets[c.set]["rules"][c.rule][c.key];
    EXPECT_EQ(list.size(), c.size);
    // std::set drops equal elements, so its size matching the list's size shows the list has no
    // repeats.
    EXPECT_EQ(std::set<Json>(list.begin(), list.end()).size(), c.size);
  }
  // Both encrypted-dns rules are limited to port 443.
  EXPECT_EQ(sets[8]["rules"][0]["port"], Json::array({443}));
  EXPECT_EQ(sets[8]["rules"][1]["port"], Json::array({443}));
}

TEST(TemplateTest, PlaceholdersAreExactlyTheNine) {
  std::vector<std::string> strings;
  CollectStrings(Decoded(), strings);
  // The lazy "+?" stops at the first closing "__", so "__UUID____UUID__" gives "__UUID__" twice
  // rather than one long match; lower-case names are never matched.
  const std::regex placeholder("__[A-Z_]+?__");
  std::set<std::string> found;
  for (const auto& s : strings) {
    for (std::sregex_iterator it(s.begin(), s.end(), placeholder), end; it != end; ++it) {
      found.insert(it->str());
    }
  }
  EXPECT_EQ(found, (std::set<std::string>{"__SERVER__", "__SERVER_IP__", "__UUID__",
                                          "__PUBLIC_KEY__", "__SHORT_ID__", "__REPORT_USER__",
                                          "__REPORT_PASS__", "__RULESET_DIR__", "__CACHE_PATH__"}));
}

TEST(TemplateTest, EveryNamedTagIsDefined) {
  // DanglingTags must return an empty list.
  EXPECT_EQ(fakes::DanglingTags(Decoded()), std::vector<std::string>{});
}

}  // namespace
}  // namespace mirakon::configgen
