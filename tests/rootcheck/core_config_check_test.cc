/*
 * Tests CheckCoreConfig, which reads a core configuration as raw JSON text along with the folders
 * of a CoreConfigFolders. It returns a Status whose refusal begins with the path of the offending
 * field and ": ". Configurations the generator writes for every combination of options must pass.
 * Templates the generator accepts pass only while they add no log file, served folder, hosts file
 * or cache of their own. Single edits to a generated configuration are each refused under the
 * field they touch, and text the parsed tree would hide, such as capitalised or repeated names, is
 * refused too.
 */
#include "rootcheck/core_config_check.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "configgen/generate.h"
#include "configgen/profile.h"
#include "configgen/template.h"
#include "platform/launcher.h"

namespace mirakon::rootcheck {
namespace {

using json::Json;

// The cache cases build paths under this folder to show that only the launcher's own cache
// location passes, not a path that merely starts with it or climbs out of it with "..".
constexpr char kStateDir[] = "/var/lib/mirakon-vpn";
// A vless share link with reality settings; TestProfile parses it so the generator has a server to
// write the proxy outbound for.
constexpr char kLink[] =
    "vless://bf000d23-0752-40b4-affe-68f7707a9661@vpn.example.com:443?security=reality"
    "&sni=www.example.com&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
    "&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision&fp=chrome#test";

// The generator test alternates two rule set roots and expects both to pass, so the rule set
// folders under both roots must be allowed by InstalledRuleSetDirs.
CoreConfigFolders Folders() { return {.state_dir = kStateDir, .rule_set_dirs = InstalledRuleSetDirs()}; }

// The core's cache where the runner puts it when the launcher starts the
// core: in the launcher's own working folder.
std::string LauncherCachePath() {
  // The launcher is built with is_root reporting false and the same state folder as Folders(). If
  // it reports no privileged work folder, the EXPECT fails and the path becomes "/cache.db".
  platform::LauncherOptions o;
  o.is_root = [] { return false; };
  o.state_dir = kStateDir;
  std::optional<std::string> work = platform::NewLinuxLauncher(o)->PrivilegedWorkDir();
  EXPECT_TRUE(work.has_value());
  return work.value_or("") + "/cache.db";
}

configgen::Profile TestProfile() {
  // On a parse failure the error is recorded and an empty Profile is returned, so later steps fail
  // on their own checks instead of dereferencing an error.
  Result<configgen::Profile> p = configgen::ParseAny(kLink);
  EXPECT_TRUE(p) << p.error().text();
  return p ? *p : configgen::Profile();
}

// What the runner asks the generator for when it starts the core.
configgen::Options StartOptions(const std::string& rule_set_root) {
  // Non-zero report_port and clash_port bring in the report inbound and the control interface,
  // which the refusal test edits; the credentials are arbitrary fixed values.
  configgen::Options o;
  o.platform = "linux";
  o.rule_set_dir = rule_set_root + "/rulesets";
  o.cache_path = LauncherCachePath();
  o.report_port = 40001;
  o.report_user = "r0a1b2c3d4e5f";
  o.report_pass = "00112233445566778899aabbccddeeff";
  o.log_level = "warn";
  o.tun_name = "mirakon-tun";
  o.clash_port = 40002;
  o.clash_secret = "ffeeddccbbaa99887766554433221100";
  return o;
}

Json Generated(const configgen::Options& o) {
  // The text goes through json::Parse so cases can edit a tree; on failure the error is recorded
  // and an empty object is returned.
  Result<configgen::Generated> g = configgen::Generate(TestProfile(), o);
  EXPECT_TRUE(g) << g.error().text();
  std::optional<Json> doc = json::Parse(g ? g->config : "");
  EXPECT_TRUE(doc.has_value());
  return doc.value_or(Json::object());
}

// The text before the first ": " of a refusal: the field it names.
std::string RefusedField(const Status& st) {
  // A passing Status maps to "(allowed)" so one EXPECT_EQ compares both outcomes. A message
  // without ": " makes find return npos and substr keep the whole text, as for the JSON parse
  // refusals.
  if (st) return "(allowed)";
  const std::string& text = st.error().text();
  return text.substr(0, text.find(": "));
}

std::size_t IndexOfTag(const Json& list, std::string_view tag) {
  // Looks entries up by tag rather than position, so field paths in the cases stay right if the
  // generator reorders entries; a missing tag is reported and index 0 returned.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].value("tag", "") == tag) return i;
  }
  ADD_FAILURE() << "no entry tagged " << tag;
  return 0;
}

// 3 platforms × 3 modes (the empty one included) × tun or not × extras or not gives the 36 runs
// checked at the end; checked % 2 alternates the rule set root between runs.
TEST(CheckCoreConfigTest, EverythingTheGeneratorWritesPasses) {
  const std::vector<std::string> rule_set_roots = {"/usr/share/mirakon-vpn", "/usr/local/share/mirakon-vpn"};
  int checked = 0;
  for (const char* platform : {"linux", "darwin", "android"}) {
    for (const char* mode : {"smart", "global", ""}) {
      for (bool no_tun : {false, true}) {
        for (bool extras : {false, true}) {
          configgen::Options o = StartOptions(rule_set_roots[checked % 2]);
          o.platform = platform;
          o.mode = mode;
          o.no_tun = no_tun;
          // The no-tun port is set only when the interface is off, so a tun run never carries one.
          o.no_tun_port = no_tun ? 40003 : 0;
          if (extras) {
            o.bypass_process = {"steam", "WeChat.exe"};
            o.exclude_package = {"com.tencent.mm"};
          } else {
            // Neither the report proxy nor the control interface.
            o.report_port = 0;
            o.clash_port = 0;
            o.log_level.clear();
          }
          SCOPED_TRACE(std::string(platform) + " " + mode + (no_tun ? " notun" : " tun") +
                       (extras ? " extras" : " plain"));
          const Json doc = Generated(o);
          // The check gets text, not the tree, because it parses the raw text itself; the indent
          // only changes white space.
          Status st = CheckCoreConfig(json::Dump(doc, 2), Folders());
          EXPECT_TRUE(st) << st.error().text();
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 36);
}

// The generator takes any template with the shape it edits; the helper lets
// a template through only as far as it stays within what the built-in one
// asks for.
TEST(CheckCoreConfigTest, TemplatesTheGeneratorAccepts) {
  // Parsed once; each case edits its own copy.
  const Json builtin = *json::Parse(configgen::ConfigTemplate());
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string field;  // "" when it must pass
  };
  const Case kCases[] = {
      {"the built-in template", [](Json&) {}, ""},
      {"the least the generator accepts",
       [](Json& t) {
         // The smallest template: only the sections, plus the vless outbound with a utls block,
         // that make up the shape the generator edits.
         t = *json::Parse(R"({"log": {}, "dns": {"rules": []}, "route": {"rules": [], "rule_set": []},
                             "experimental": {}, "inbounds": [],
                             "outbounds": [{"type": "vless", "tag": "proxy", "tls": {"utls": {}}}]})");
       },
       ""},
      {"a log file", [](Json& t) { t["log"]["output"] = "/var/log/core.log"; }, "log.output"},
      {"a served folder", [](Json& t) { t["experimental"]["clash_api"]["external_ui"] = "/srv/ui"; },
       "experimental.clash_api.external_ui"},
      {"a hosts file", [](Json& t) { t["dns"]["servers"].push_back({{"type", "hosts"}, {"path", "/etc/hosts"}}); },
       "dns.servers[2].type"},
      {"a cache of its own", [](Json& t) { t["experimental"]["cache_file"]["path"] = "/root/cache.db"; },
       "experimental.cache_file.path"},
  };
  configgen::Options o = StartOptions("/usr/share/mirakon-vpn");
  o.clash_port = 0;  // the app's control interface replaces the template's
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Json t = builtin;
    c.change(t);
    // The generator must accept each template, so a refusal seen below comes from the check alone.
    // The hosts case expects index 2, so the appended server must end up third in the generated
    // list.
    Result<configgen::Generated> g = configgen::GenerateFromTemplate(t.dump(), TestProfile(), o);
    ASSERT_TRUE(g) << g.error().text();
    Status st = CheckCoreConfig(g->config, Folders());
    EXPECT_EQ(RefusedField(st), c.field.empty() ? "(allowed)" : c.field) << (st ? "" : st.error().text());
  }
}

TEST(CheckCoreConfigTest, RefusesWhatWouldHaveRootWriteReadServeOrListen) {
  // Generated with the report inbound and control interface on, so the cases can edit both; the
  // indexes come from tags.
  const Json base = Generated(StartOptions("/usr/share/mirakon-vpn"));
  const std::size_t report = IndexOfTag(base["inbounds"], "report-in");
  const std::size_t tun = IndexOfTag(base["inbounds"], "tun-in");
  const std::size_t proxy = IndexOfTag(base["outbounds"], "proxy");
  const std::size_t geoip = IndexOfTag(base["route"]["rule_set"], "geoip-cn");
  const std::string report_in = "inbounds[" + std::to_string(report) + "]";
  const std::string geoip_set = "route.rule_set[" + std::to_string(geoip) + "]";
  const std::string state = kStateDir;
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string field;
  };
  // A log file is refused even inside the state folder. A cache path is refused when it leaves the
  // launcher's cache location, whether by "..", a deeper folder or a sibling named like it, or
  // when it is no string. The control interface must name a specific literal address with a port
  // in range and carry a non-empty secret. The report inbound must listen on an explicit, specific
  // address. Rule sets and DNS servers may not read local files, and unknown sections or kinds are
  // refused.
  const Case kCases[] = {
      {"a log file in /etc", [](Json& c) { c["log"]["output"] = "/etc/cron.d/x"; }, "log.output"},
      {"a log file even in the root folder", [&](Json& c) { c["log"]["output"] = state + "/core/log"; },
       "log.output"},
      {"a cache outside the root folder", [](Json& c) { c["experimental"]["cache_file"]["path"] = "/etc/shadow"; },
       "experimental.cache_file.path"},
      {"a cache climbing out",
       [&](Json& c) { c["experimental"]["cache_file"]["path"] = state + "/core/../../../etc/passwd"; },
       "experimental.cache_file.path"},
      {"a cache below a folder of its own",
       [&](Json& c) { c["experimental"]["cache_file"]["path"] = state + "/core/x/cache.db"; },
       "experimental.cache_file.path"},
      {"a cache in a folder named like the root's",
       [&](Json& c) { c["experimental"]["cache_file"]["path"] = state + "/core2/cache.db"; },
       "experimental.cache_file.path"},
      {"a cache path that is no string", [](Json& c) { c["experimental"]["cache_file"]["path"] = 1; },
       "experimental.cache_file.path"},
      {"a served folder", [](Json& c) { c["experimental"]["clash_api"]["external_ui"] = "/home/u"; },
       "experimental.clash_api.external_ui"},
      {"a downloaded interface",
       [](Json& c) { c["experimental"]["clash_api"]["external_ui_download_url"] = "https://x/ui.zip"; },
       "experimental.clash_api.external_ui_download_url"},
      {"a control interface on every address",
       [](Json& c) { c["experimental"]["clash_api"]["external_controller"] = "0.0.0.0:9090"; },
       "experimental.clash_api.external_controller"},
      {"a control interface without a host",
       [](Json& c) { c["experimental"]["clash_api"]["external_controller"] = ":9090"; },
       "experimental.clash_api.external_controller"},
      {"a control interface by name",
       [](Json& c) { c["experimental"]["clash_api"]["external_controller"] = "localhost:9090"; },
       "experimental.clash_api.external_controller"},
      {"a control interface on IPv6's every address",
       [](Json& c) { c["experimental"]["clash_api"]["external_controller"] = "[::]:9090"; },
       "experimental.clash_api.external_controller"},
      {"a control interface on no port",
       [](Json& c) { c["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:99999"; },
       "experimental.clash_api.external_controller"},
      {"a control interface without a secret", [](Json& c) { c["experimental"]["clash_api"].erase("secret"); },
       "experimental.clash_api.secret"},
      {"a control interface with an empty secret", [](Json& c) { c["experimental"]["clash_api"]["secret"] = ""; },
       "experimental.clash_api.secret"},
      {"another experimental feature", [](Json& c) { c["experimental"]["v2ray_api"] = {{"listen", "0.0.0.0:1"}}; },
       "experimental.v2ray_api"},
      {"a proxy for the whole network", [&](Json& c) { c["inbounds"][report]["listen"] = "0.0.0.0"; },
       report_in + ".listen"},
      {"a proxy on IPv6's every address", [&](Json& c) { c["inbounds"][report]["listen"] = "::"; },
       report_in + ".listen"},
      {"a proxy without an address", [&](Json& c) { c["inbounds"][report].erase("listen"); },
       report_in + ".listen"},
      {"a proxy that sets the system's proxy", [&](Json& c) { c["inbounds"][report]["set_system_proxy"] = true; },
       report_in + ".set_system_proxy"},
      {"a proxy with a certificate",
       [&](Json& c) { c["inbounds"][report]["tls"] = {{"key_path", "/etc/ssl/private/k.pem"}}; },
       report_in + ".tls"},
      {"another kind of inbound", [&](Json& c) { c["inbounds"][report]["type"] = "redirect"; },
       report_in + ".type"},
      {"an interface that rewrites the firewall", [&](Json& c) { c["inbounds"][tun]["auto_redirect"] = true; },
       "inbounds[" + std::to_string(tun) + "].auto_redirect"},
      {"a certificate file for the server",
       [&](Json& c) { c["outbounds"][proxy]["tls"]["certificate_path"] = "/etc/shadow"; },
       "outbounds[" + std::to_string(proxy) + "].tls.certificate_path"},
      {"another kind of outbound", [&](Json& c) { c["outbounds"][proxy]["type"] = "socks"; },
       "outbounds[" + std::to_string(proxy) + "].type"},
      {"a local rule set", [&](Json& c) { c["route"]["rule_set"][geoip] = {{"type", "local"}, {"path", "/etc/shadow"}}; },
       geoip_set + ".type"},
      {"a rule set read from elsewhere",
       [&](Json& c) { c["route"]["rule_set"][geoip]["initial_path"] = "/etc/shadow"; }, geoip_set + ".initial_path"},
      {"a rule set climbing out of its folder",
       [&](Json& c) { c["route"]["rule_set"][geoip]["initial_path"] = "/usr/share/mirakon-vpn/rulesets/../../../../etc/shadow"; },
       geoip_set + ".initial_path"},
      {"a rule set fetched from a file",
       [&](Json& c) { c["route"]["rule_set"][geoip]["url"] = "file:///etc/shadow"; }, geoip_set + ".url"},
      {"a rule naming a file", [](Json& c) { c["route"]["rules"][0]["path"] = "/etc/shadow"; }, "route.rules[0].path"},
      {"a nested rule naming a file",
       [](Json& c) { c["dns"]["rules"][0]["rules"] = Json::array({{{"output", "/etc/x"}}}); },
       "dns.rules[0].rules[0].output"},
      {"a DNS server from a file", [](Json& c) { c["dns"]["servers"][0] = {{"type", "hosts"}, {"path", "/etc/shadow"}}; },
       "dns.servers[0].type"},
      {"another section", [](Json& c) { c["certificate"] = {{"store", "chrome"}}; }, "certificate"},
      {"a time server", [](Json& c) { c["ntp"] = {{"enabled", true}}; }, "ntp"},
      {"a section of the wrong kind", [](Json& c) { c["log"] = "verbose"; }, "log"},
  };
  // The unedited base must pass first, so each refusal below is due to its one edit.
  ASSERT_TRUE(CheckCoreConfig(json::Dump(base, 2), Folders()));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Json doc = base;
    c.change(doc);
    Status st = CheckCoreConfig(json::Dump(doc, 2), Folders());
    EXPECT_EQ(RefusedField(st), c.field) << (st ? "" : st.error().text());
  }
}

// What the tree would hide: the core matches names without regard to case
// and keeps one of a repeated name.
TEST(CheckCoreConfigTest, RefusesTextTheCoreCouldReadOtherwise) {
  struct Case {
    const char* name;
    const char* text;
    const char* field;
  };
  // Each refusal names the key as written in the text. "Output" and "LOG" differ from allowed
  // names only in case, and the Kelvin sign folds to 'k' under Unicode case folding. A repeated
  // name is refused under that name, at the top level or deeper. The list and the broken text get
  // whole-message reasons with no ": " in them.
  const Case kCases[] = {
      {"a capital letter", R"({"log": {"Output": "/etc/x"}})", "Output"},
      {"a capital section", R"({"LOG": {"output": "/etc/x"}})", "LOG"},
      {"a Kelvin sign", "{\"log\": {\"level\": \"warn\"}, \"experimental\": {\"cache_file\": {\"\xE2\x84\xAA" "ey\": 1}}}",
       "\xE2\x84\xAA" "ey"},
      {"a name written twice", R"({"log": {"level": "warn"}, "log": {"output": "/etc/x"}})", "log"},
      {"a name written twice deeper", R"({"log": {"level": "warn", "level": "info"}})", "level"},
      {"a list", "[]", "the configuration is not a JSON object"},
      {"not JSON", "{\"log\": ", "the configuration is not valid JSON"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RefusedField(CheckCoreConfig(c.text, Folders())), c.field);
  }
  // The same names written once each, in lower case, are fine.
  EXPECT_TRUE(CheckCoreConfig(R"({"log": {"level": "warn"}, "inbounds": [{"type": "tun", "tag": "tun-in"}]})",
                              Folders()));
}

// The reason becomes one line of the launcher's output, where a line break
// could forge a marker of its own.
TEST(CheckCoreConfigTest, ReasonIsOneLine) {
  Json doc = Generated(StartOptions("/usr/share/mirakon-vpn"));
  // The path is refused in any case, since it leaves the cache location; what is checked is how
  // the reason quotes it.
  doc["experimental"]["cache_file"]["path"] = "/x\nmirakon-launcher refused: forged";
  Status st = CheckCoreConfig(json::Dump(doc), Folders());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().find('\n'), std::string::npos) << st.error().text();
  // The line break inside the quoted value comes out as '?', so the rest of the value stays on the
  // reason's one line.
  EXPECT_NE(st.error().text().find("/x?mirakon-launcher"), std::string::npos) << st.error().text();
}

}  // namespace
}  // namespace mirakon::rootcheck
