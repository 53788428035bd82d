// Shared inputs and checks for the template and generator tests.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "configgen/options.h"
#include "configgen/profile.h"

namespace mirakon::configgen::fakes {

// One shared public key literal, so tests set the same well-formed key without repeating it.
inline constexpr const char* kTestKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";

// A profile that passes validation and shows its normalisation: the server
// name loses its capitals and trailing dot, fingerprint and flow are fixed.
inline Profile MacProfile() {
  Profile p;
  p.name = "tokyo";
  p.server = "203.0.113.7";
  // A non-default port, so the generated outbound must take this value over the template's.
  p.server_port = 8443;
  p.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
  p.server_name = "Www.Example.COM.";
  p.public_key = kTestKey;
  p.short_id = "6ba85179e30d4fc2";
  // The generate tests expect the checked profile to carry chrome instead.
  p.fingerprint = "firefox";
  return p;
}

// What the runner passes on macOS at a start.
inline Options MacOptions() {
  Options o;
  o.platform = "darwin";
  o.rule_set_dir = "/Applications/MirakonVPN.app/Contents/MacOS/rulesets";
  o.cache_path = "/Users/lin/Library/Application Support/MirakonVPN/cache.db";
  // The report port, user and password must all be set for the report inbound to appear.
  o.report_port = 53187;
  o.report_user = "r3f9a0c12d4e5";
  o.report_pass = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  o.log_level = "warn";
  o.tun_name = "Mirakon";
  o.mode = "smart";
  // A nonzero clash port makes the secret below required; Generate rejects an empty one.
  o.clash_port = 53188;
  o.clash_secret = "9a1ea643898cd9fb54f98d9ee3ab8e2e";
  return o;
}

// Collects the string tag of every object in a list; a non-array, non-object entries and missing
// or non-string tags add nothing, so a malformed list just defines fewer tags.
inline std::set<std::string> Tags(const json::Json& list) {
  std::set<std::string> tags;
  if (!list.is_array()) return tags;
  for (const auto& e : list) {
    if (e.is_object() && e.contains("tag") && e["tag"].is_string()) tags.insert(e["tag"].get<std::string>());
  }
  return tags;
}

// Every tag that a rule, a DNS server, an HTTP client or a "final" names but
// that no inbound, outbound, rule set, DNS server or HTTP client defines.
inline std::vector<std::string> DanglingTags(const json::Json& doc) {
  std::vector<std::string> out;
  // Missing sections fall back to empty lists, so an absent section defines no tags instead of
  // throwing.
  const auto in_tags = Tags(doc.value("inbounds", json::Json::array()));
  const auto out_tags = Tags(doc.value("outbounds", json::Json::array()));
  const json::Json route = doc.value("route", json::Json::object());
  const json::Json dns = doc.value("dns", json::Json::object());
  const auto set_tags = Tags(route.value("rule_set", json::Json::array()));
  const auto dns_tags = Tags(dns.value("servers", json::Json::array()));
  const auto client_tags = Tags(doc.value("http_clients", json::Json::array()));

  // Takes one name or a list of names; each one that is not a string or not in defined is reported
  // as where plus its JSON text, so a missing key passed in as null shows up as "route final:
  // null".
  auto want = [&](const std::set<std::string>& defined, const json::Json& named, const std::string& where) {
    std::vector<json::Json> names;
    if (named.is_array()) {
      names.assign(named.begin(), named.end());
    } else {
      names.push_back(named);
    }
    for (const auto& n : names) {
      if (!n.is_string() || !defined.count(n.get<std::string>())) out.push_back(where + ": " + n.dump());
    }
  };
  // Takes itself as a parameter so the generic lambda can recurse into a logical rule's nested
  // rules list.
  auto check_rule = [&](auto& self, const json::Json& rule, const std::string& where) -> void {
    if (rule.contains("outbound")) want(out_tags, rule["outbound"], where + " outbound");
    if (rule.contains("inbound")) want(in_tags, rule["inbound"], where + " inbound");
    if (rule.contains("rule_set")) want(set_tags, rule["rule_set"], where + " rule_set");
    if (rule.contains("server")) want(dns_tags, rule["server"], where + " server");
    if (rule.contains("rules")) {
      for (const auto& sub : rule["rules"]) self(self, sub, where + " sub-rule");
    }
  };
  // Rule numbers start at 1 in the messages.
  int i = 0;
  for (const auto& rule : route.value("rules", json::Json::array())) {
    check_rule(check_rule, rule, "route rule " + std::to_string(++i));
  }
  i = 0;
  for (const auto& rule : dns.value("rules", json::Json::array())) {
    check_rule(check_rule, rule, "dns rule " + std::to_string(++i));
  }
  for (const auto& s : dns.value("servers", json::Json::array())) {
    if (s.contains("detour")) want(out_tags, s["detour"], "dns server detour");
  }
  for (const auto& c : doc.value("http_clients", json::Json::array())) {
    if (c.contains("detour")) want(out_tags, c["detour"], "http client detour");
  }
  for (const auto& set : route.value("rule_set", json::Json::array())) {
    if (set.contains("http_client")) want(client_tags, set["http_client"], "rule set http_client");
  }
  // A missing final yields null, which want reports, so an absent final counts as a dangling tag
  // too.
  want(out_tags, route.value("final", json::Json()), "route final");
  want(dns_tags, route.value("default_domain_resolver", json::Json()), "route default_domain_resolver");
  want(dns_tags, dns.value("final", json::Json()), "dns final");
  return out;
}

}  // namespace mirakon::configgen::fakes
