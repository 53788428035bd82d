/*
 * Tests Generate, which validates a Profile and Options and fills the built-in config template
 * into a JSON config, and GenerateFromTemplate on broken templates. Each case starts from the
 * valid macOS fixtures, edits a copy, generates, then compares bytes with a golden file, compares
 * parsed JSON with the template plus the expected edits, or checks single fields and error texts.
 * An exhaustive loop over platforms, modes, bypass lists, report and virtual interface settings
 * checks that every result parses and names no undefined tag.
 */
#include "configgen/generate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "configgen/config_fixtures.h"
#include "configgen/template.h"

namespace mirakon::configgen {
namespace {

using json::Json;
using fakes::MacOptions;
using fakes::MacProfile;

// MIRAKON_TEST_DATA_DIR must be defined when this file is compiled.
std::string GoldenPath() { return std::string(MIRAKON_TEST_DATA_DIR) + "/config_macos_smart.json"; }

// On failure it records a non-fatal test failure with the error text and returns an empty string,
// so the calling test keeps going.
std::string GenText(Profile p, const Options& o) {
  auto out = Generate(p, o);
  if (!out) {
    ADD_FAILURE() << out.error().text();
    return "";
  }
  return out->config;
}

// Records a failure if the text does not parse and returns a null Json in that case.
Json Gen(Profile p, const Options& o) {
  auto doc = json::Parse(GenText(std::move(p), o));
  EXPECT_TRUE(doc.has_value());
  return doc.value_or(Json());
}

// Searching resumes after the inserted text, so a replacement that contains from is not replaced
// again: replacing "ab" with "xab" in "abab" gives "xabxab".
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

TEST(GenerateTest, MacosSmartMatchesGoldenFile) {
  auto golden = files::Read(GoldenPath());
  ASSERT_TRUE(golden) << golden.error().text();
  const std::string out = GenText(MacProfile(), MacOptions());
  EXPECT_EQ(out, *golden);
  ASSERT_FALSE(out.empty());
  // The output ends at the closing brace, with no trailing newline.
  EXPECT_EQ(out.back(), '}');
}

// The golden file pins the bytes; this pins what they mean: the template with
// its placeholders filled and the listed macOS edits, nothing else.
TEST(GenerateTest, MacosSmartDiffersFromTemplateOnlyAsIntended) {
  const Options o = MacOptions();
  const Profile p = MacProfile();
  // Builds the expected document by plain text substitution of each placeholder, then applies by
  // hand only the edits the macOS start is meant to make.
  std::string text(ConfigTemplate());
  const std::pair<const char*, std::string> kValues[] = {
      {"__RULESET_DIR__", o.rule_set_dir}, {"__CACHE_PATH__", o.cache_path},
      {"__SERVER_IP__", p.server},         {"__SERVER__", p.server},
      {"__UUID__", p.uuid},                {"__PUBLIC_KEY__", p.public_key},
      {"__SHORT_ID__", p.short_id},        {"__REPORT_USER__", o.report_user},
      {"__REPORT_PASS__", o.report_pass},
  };
  for (const auto& [from, to] : kValues) text = Replace(text, from, to);
  auto expected = json::Parse(text);
  ASSERT_TRUE(expected.has_value());
  Json& want = *expected;
  // The profile's port, the normalised server name, darwin's tun without a name but with an IPv6
  // address, the report port and the clash controller are the only expected edits.
  want["outbounds"][0]["server_port"] = 8443;
  want["outbounds"][0]["tls"]["server_name"] = "www.example.com";
  want["inbounds"][0].erase("interface_name");
  want["inbounds"][0]["address"].push_back("fdfe:dcba:9876::1/126");
  want["inbounds"][1]["listen_port"] = 53187;
  want["experimental"]["clash_api"] = {{"external_controller", "127.0.0.1:53188"},
                                       {"secret", o.clash_secret}};

  const Json got = Gen(p, o);
  // On mismatch the JSON diff from want to got is printed.
  EXPECT_EQ(got, want) << Json::diff(want, got).dump(2);
}

// Each case breaks several things at once; the expected text shows which check Generate makes
// first: profile, then paths, then mode, then clash secret.
TEST(GenerateTest, ErrorsComeInOrder) {
  struct Case {
    const char* name;
    std::function<void(Profile&, Options&)> edit;
    const char* error;
    bool invalid_profile;
  };
  const std::vector<Case> kCases = {
      {"bad profile beats every option error",
       [](Profile& p, Options& o) {
         p.uuid = "nope";
         o.rule_set_dir = "";
         o.mode = "Global";
         o.clash_secret = "";
       },
       "invalid profile: uuid must be a UUID", true},
      {"no rule-set folder",
       [](Profile&, Options& o) {
         o.rule_set_dir = "";
         // An invalid mode as well, yet the missing folder is reported first.
         o.mode = "x";
       },
       "RuleSetDir and CachePath required", false},
      {"no cache path", [](Profile&, Options& o) { o.cache_path = ""; },
       "RuleSetDir and CachePath required", false},
      {"mode with a capital beats a missing secret",
       [](Profile&, Options& o) {
         o.mode = "Smart";
         o.clash_secret = "";
       },
       "unknown mode \"Smart\"", false},
      {"mode quoted like %q", [](Profile&, Options& o) { o.mode = "a\"b\\c\n\x01"; },
       "unknown mode \"a\\\"b\\\\c\\n\\x01\"", false},
      {"secret missing", [](Profile&, Options& o) { o.clash_secret = ""; },
       "ClashSecret required with ClashPort", false},
  };
  // Each case edits fresh fixtures, so one case's edits never leak into the next.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Profile p = MacProfile();
    Options o = MacOptions();
    c.edit(p, o);
    auto out = Generate(p, o);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.error);
    // Only profile errors are wrapped around ErrInvalidProfile; option errors are not.
    EXPECT_EQ(Is(out.error(), ErrInvalidProfile()), c.invalid_profile);
  }
}

// Generate hands back a normalised copy: port 0 becomes 443, the server name is lowercased without
// its dot, fingerprint and flow are fixed, and the caller's profile stays unchanged.
TEST(GenerateTest, ReturnsTheCheckedProfileAndLeavesTheCallersAlone) {
  Profile p = MacProfile();
  p.server_port = 0;
  const Profile before = p;
  auto out = Generate(p, MacOptions());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->profile.server_port, 443);
  EXPECT_EQ(out->profile.server_name, "www.example.com");
  EXPECT_EQ(out->profile.fingerprint, "chrome");
  EXPECT_EQ(out->profile.flow, "xtls-rprx-vision");
  EXPECT_EQ(p, before);
}

// A missing tag reads as empty; the pointer is into list and stays valid only while list does.
const Json* FindTagged(const Json& list, const std::string& tag) {
  for (const auto& e : list) {
    if (e.value("tag", "") == tag) return &e;
  }
  return nullptr;
}

// Searches depth first through every object and array for an object holding key.
bool ContainsKey(const Json& node, const std::string& key) {
  if (node.is_object() && node.contains(key)) return true;
  if (!node.is_structured()) return false;
  for (const auto& child : node) {
    if (ContainsKey(child, key)) return true;
  }
  return false;
}

TEST(GenerateTest, Edits) {
  const Json kBypassRoute = {{"process_name", {"Telegram", "ssh"}}, {"outbound", "direct"}};
  const Json kBypassDns = {{"process_name", {"Telegram", "ssh"}}, {"action", "route"}, {"server", "dns-cn"}};
  struct Case {
    const char* name;
    std::function<void(Profile&, Options&)> edit;
    std::function<void(const Json&)> check;
  };
  const std::vector<Case> kCases = {
      {"server given by name gets a domain rule in place",
       [](Profile& p, Options&) { p.server = "vpn.example.net"; },
       [](const Json& d) {
         // Index 5 is the server's direct rule; a host name turns it from an address rule into a
         // domain rule at the same place.
         EXPECT_EQ(d["route"]["rules"][5], (Json{{"domain", {"vpn.example.net"}}, {"outbound", "direct"}}));
         EXPECT_EQ(d["outbounds"][0]["server"], "vpn.example.net");
       }},
      {"ipv4 with a leading zero is a name",
       [](Profile& p, Options&) { p.server = "010.1.1.1"; },
       [](const Json& d) {
         // A leading zero stops the text from reading as a dotted-quad address, so it is treated
         // as a name.
         EXPECT_EQ(d["route"]["rules"][5], (Json{{"domain", {"010.1.1.1"}}, {"outbound", "direct"}}));
       }},
      {"ipv6 server keeps the address rule",
       [](Profile& p, Options&) { p.server = "2001:db8::7"; },
       [](const Json& d) {
         EXPECT_EQ(d["route"]["rules"][5], (Json{{"ip_cidr", {"2001:db8::7/32"}}, {"outbound", "direct"}}));
       }},
      {"backslashes in paths become slashes; <>& escaped on output",
       [](Profile&, Options& o) {
         o.rule_set_dir = "C:\\Mirakon <a&b>\\rulesets";
         o.cache_path = "C:\\Users\\x\\cache.db";
       },
       [](const Json& d) {
         // The parsed value keeps <, > and &; how they are escaped in the text is checked in
         // LayoutOfListsAndEscapes.
         EXPECT_EQ(d["route"]["rule_set"][0]["initial_path"], "C:/Mirakon <a&b>/rulesets/geosite-cn.srs");
         EXPECT_EQ(d["experimental"]["cache_file"]["path"], "C:/Users/x/cache.db");
       }},
      {"values that read like placeholders stay as given",
       [](Profile& p, Options& o) {
         p.public_key = "AAAAAAAAAA__SERVER__AAAAAAAAAAAAAAAAAAAAAAA";
         o.rule_set_dir = "/opt/__UUID__";
       },
       [](const Json& d) {
         // Substituted values are not searched again for placeholders.
         EXPECT_EQ(d["outbounds"][0]["tls"]["reality"]["public_key"], "AAAAAAAAAA__SERVER__AAAAAAAAAAAAAAAAAAAAAAA");
         EXPECT_EQ(d["route"]["rule_set"][1]["initial_path"], "/opt/__UUID__/geoip-cn.srs");
       }},
      {"log level", [](Profile&, Options& o) { o.log_level = "debug"; },
       [](const Json& d) { EXPECT_EQ(d["log"]["level"], "debug"); }},
      {"empty log level keeps warn",
       [](Profile&, Options& o) { o.log_level = ""; },
       [](const Json& d) { EXPECT_EQ(d["log"]["level"], "warn"); }},
      {"global",
       [](Profile&, Options& o) { o.mode = "global"; },
       [](const Json& d) {
         // Global mode clears the DNS rules, leaves nine route rules and keeps only the
         // encrypted-dns rule set.
         EXPECT_EQ(d["dns"]["rules"], Json::array());
         const Json& rules = d["route"]["rules"];
         ASSERT_EQ(rules.size(), 9u);
         EXPECT_TRUE(rules[7].contains("rule_set"));
         EXPECT_EQ(rules[8]["network"], Json::array({"udp"}));
         ASSERT_EQ(d["route"]["rule_set"].size(), 1u);
         EXPECT_EQ(d["route"]["rule_set"][0]["tag"], "encrypted-dns");
       }},
      {"global with bypass",
       [](Profile&, Options& o) {
         o.mode = "global";
         o.bypass_process = {"Telegram", "ssh"};
       },
       [&](const Json& d) { EXPECT_EQ(d["dns"]["rules"], Json::array({kBypassDns})); }},
      {"smart with bypass",
       [](Profile&, Options& o) { o.bypass_process = {"Telegram", "ssh"}; },
       [&](const Json& d) {
         const Json& rules = d["route"]["rules"];
         // Eleven rules: the bypass rule goes in at index 5, right after the private-address rule.
         ASSERT_EQ(rules.size(), 11u);
         EXPECT_EQ(rules[4]["ip_is_private"], true);
         EXPECT_EQ(rules[5], kBypassRoute);
         ASSERT_EQ(d["dns"]["rules"].size(), 2u);
         EXPECT_EQ(d["dns"]["rules"][0], kBypassDns);
         EXPECT_EQ(d["dns"]["rules"][1]["server"], "dns-cn");
         EXPECT_EQ(d["route"]["find_process"], true);
       }},
      {"bypass ignored on android",
       [](Profile&, Options& o) {
         o.platform = "android";
         o.bypass_process = {"Telegram"};
       },
       [](const Json& d) {
         // On android the bypass list is dropped and process lookup is never turned on.
         EXPECT_FALSE(ContainsKey(d, "process_name"));
         EXPECT_FALSE(d["route"].contains("find_process"));
       }},
      {"android keeps one address, no name, excludes packages",
       [](Profile&, Options& o) {
         o.platform = "android";
         o.exclude_package = {"com.example.bank", "com.example.tv"};
       },
       [](const Json& d) {
         const Json& tun = d["inbounds"][0];
         EXPECT_FALSE(tun.contains("interface_name"));
         // Android keeps only the IPv4 tun address.
         EXPECT_EQ(tun["address"], Json::array({"172.19.0.1/30"}));
         EXPECT_EQ(tun["exclude_package"], Json::array({"com.example.bank", "com.example.tv"}));
       }},
      {"packages excluded on android only",
       [](Profile&, Options& o) { o.exclude_package = {"com.example.bank"}; },
       [](const Json& d) { EXPECT_FALSE(ContainsKey(d, "exclude_package")); }},
      {"android without the virtual interface excludes nothing",
       [](Profile&, Options& o) {
         o.platform = "android";
         // With no tun inbound the package list has nowhere to go and is dropped.
         o.no_tun = true;
         o.exclude_package = {"com.example.bank"};
       },
       [](const Json& d) { EXPECT_FALSE(ContainsKey(d, "exclude_package")); }},
      {"macos spelled out",
       [](Profile&, Options& o) { o.platform = "macos"; },
       [](const Json& d) {
         // "macos" is handled the same as "darwin".
         EXPECT_FALSE(d["inbounds"][0].contains("interface_name"));
         EXPECT_EQ(d["inbounds"][0]["address"], Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"}));
       }},
      {"other platform keeps the template's name",
       [](Profile&, Options& o) {
         o.platform = "linux";
         o.tun_name = "";
       },
       [](const Json& d) {
         // An empty tun_name leaves the template's interface name in place.
         EXPECT_EQ(d["inbounds"][0]["interface_name"], "mirakon-tun");
         EXPECT_EQ(d["inbounds"][0]["address"], Json::array({"172.19.0.1/30"}));
       }},
      {"other platform takes the given name",
       [](Profile&, Options& o) { o.platform = "Darwin"; },
       [](const Json& d) { EXPECT_EQ(d["inbounds"][0]["interface_name"], "Mirakon"); }},
      {"no virtual interface",
       [](Profile&, Options& o) {
         o.no_tun = true;
         o.no_tun_port = 2080;
       },
       [](const Json& d) {
         // The replacement keeps the tag tun-in, so rules naming that tag still resolve.
         EXPECT_EQ(d["inbounds"][0],
                   (Json{{"type", "mixed"}, {"tag", "tun-in"}, {"listen", "127.0.0.1"}, {"listen_port", 2080}}));
         EXPECT_EQ(d["inbounds"][1]["tag"], "report-in");
       }},
      {"control interface off, secret ignored",
       [](Profile&, Options& o) { o.clash_port = 0; },
       [](const Json& d) { EXPECT_EQ(d["experimental"].size(), 1u); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Profile p = MacProfile();
    Options o = MacOptions();
    c.edit(p, o);
    c.check(Gen(p, o));
  }
}

// If the port, user or password is missing, the report inbound and its rule are both removed.
TEST(GenerateTest, ReportInboundNeedsPortUserAndPassword) {
  struct Case {
    const char* name;
    void (*edit)(Options&);
  };
  const Case kCases[] = {
      {"no port", [](Options& o) { o.report_port = 0; }},
      {"no user", [](Options& o) { o.report_user = ""; }},
      {"no password", [](Options& o) { o.report_pass = ""; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Options o = MacOptions();
    c.edit(o);
    const Json d = Gen(MacProfile(), o);
    EXPECT_EQ(FindTagged(d["inbounds"], "report-in"), nullptr);
    // Nine rules, one fewer than the default smart config, and none of them names an inbound.
    EXPECT_EQ(d["route"]["rules"].size(), 9u);
    EXPECT_FALSE(ContainsKey(d["route"]["rules"], "inbound"));
  }
}

TEST(GenerateTest, LayoutOfListsAndEscapes) {
  Options o = MacOptions();
  o.mode = "global";
  o.cache_path = "D:\\a<b>&c\\cache.db";
  const std::string out = GenText(MacProfile(), o);
  EXPECT_NE(out.find("\n  \"dns\": {\n    \"final\": \"dns-remote\",\n    \"rules\": [],\n"), std::string::npos);
  EXPECT_NE(out.find("\"path\": \"D:/a\\u003cb\\u003e\\u0026c/cache.db\""), std::string::npos)
      << out;
  // rfind with position 0 only matches at the start, so this checks the output's first bytes.
  EXPECT_EQ(out.rfind("{\n  \"dns\": {", 0), 0u);
  EXPECT_EQ(out.substr(out.size() - 5), "  }\n}");
}

// Generate must not keep state between calls: an unrelated call in between and an empty mode,
// which means smart, give the same bytes.
TEST(GenerateTest, SameInputsSameBytesWhateverCameBefore) {
  const std::string first = GenText(MacProfile(), MacOptions());
  Options busy = MacOptions();
  busy.mode = "global";
  busy.bypass_process = {"a"};
  busy.no_tun = true;
  busy.log_level = "trace";
  ASSERT_FALSE(GenText(MacProfile(), busy).empty());
  EXPECT_EQ(GenText(MacProfile(), MacOptions()), first);

  Options empty_mode = MacOptions();
  empty_mode.mode = "";
  EXPECT_EQ(GenText(MacProfile(), empty_mode), first);
}

// Every platform, mode, bypass list and report choice yields a document the
// core can resolve: it decodes and no rule names a tag that is not there.
TEST(GenerateTest, EveryCombinationIsConsistent) {
  // Five platforms, three modes, two bypass lists and two report and two tun settings make 120
  // combinations.
  const char* kPlatforms[] = {"darwin", "macos", "android", "linux", ""};
  const char* kModes[] = {"", "smart", "global"};
  const std::vector<std::string> kBypass[] = {{}, {"Telegram", "ssh"}};
  for (const char* platform : kPlatforms) {
    for (const char* mode : kModes) {
      for (const auto& bypass : kBypass) {
        for (bool report : {true, false}) {
          for (bool no_tun : {false, true}) {
            SCOPED_TRACE(std::string(platform) + "/" + mode + "/bypass " + std::to_string(bypass.size()) +
                         (report ? "/report" : "/no report") + (no_tun ? "/notun" : ""));
            Options o = MacOptions();
            o.platform = platform;
            o.mode = mode;
            o.bypass_process = bypass;
            o.no_tun = no_tun;
            // Port 0 alone is enough to turn off the report inbound.
            if (!report) o.report_port = 0;
            Profile p = MacProfile();
            auto out = Generate(p, o);
            ASSERT_TRUE(out) << out.error().text();
            auto doc = json::Parse(out->config);
            ASSERT_TRUE(doc.has_value());
            // Comparing with an empty vector prints every dangling tag on failure.
            EXPECT_EQ(fakes::DanglingTags(*doc), std::vector<std::string>{});
            EXPECT_EQ(FindTagged((*doc)["inbounds"], "report-in") != nullptr, report);
          }
        }
      }
    }
  }
}

// Each edit breaks a shape that generation relies on; each must give an error whose text starts
// with "config template: " instead of throwing or crashing.
TEST(GenerateTest, BrokenTemplateIsAnErrorNotACrash) {
  const Json base = *json::Parse(ConfigTemplate());
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
  };
  const std::vector<Case> kCases = {
      {"a list", [](Json& t) { t = Json::array(); }},
      {"log a string", [](Json& t) { t["log"] = "warn"; }},
      {"no dns", [](Json& t) { t.erase("dns"); }},
      {"dns rules an object", [](Json& t) { t["dns"]["rules"] = Json::object(); }},
      {"inbound not an object", [](Json& t) { t["inbounds"].push_back(7); }},
      {"outbounds an object", [](Json& t) { t["outbounds"] = Json::object(); }},
      {"no proxy outbound", [](Json& t) { t["outbounds"][0]["tag"] = "Proxy"; }},
      {"proxy without tls", [](Json& t) { t["outbounds"][0].erase("tls"); }},
      {"tls without utls", [](Json& t) { t["outbounds"][0]["tls"]["utls"] = nullptr; }},
      {"route rules missing", [](Json& t) { t["route"].erase("rules"); }},
      {"rule set entry a string", [](Json& t) { t["route"]["rule_set"].push_back("x"); }},
      {"experimental a list", [](Json& t) { t["experimental"] = Json::array(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Json t = base;
    c.edit(t);
    Profile p = MacProfile();
    auto out = GenerateFromTemplate(t.dump(), p, MacOptions());
    ASSERT_FALSE(out);
    // rfind at position 0 checks for the prefix only.
    EXPECT_EQ(out.error().text().rfind("config template: ", 0), 0u) << out.error().text();
  }
  Profile p = MacProfile();
  // Truncated text checks the parse error before any shape checks.
  auto out = GenerateFromTemplate("{\"log\": ", p, MacOptions());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "config template: not valid JSON");
}

}  // namespace
}  // namespace mirakon::configgen
