/*
 * Builds the core's configuration by parsing a JSON template and checking its shape once. It then
 * edits one shared document in a fixed order: placeholders, log level, proxy outbound, server
 * rule, inbounds, mode, bypass, excluded packages and control interface. The edits index members
 * without testing them, relying on CheckShape. After the checks, only the mode and
 * control-interface steps can fail. The document is dumped with two-space indentation and returned
 * alongside the validated profile.
 */
#include "configgen/generate.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/json.h"
#include "base/quote.h"
#include "configgen/placeholders.h"
#include "configgen/template.h"

namespace mirakon::configgen {
namespace {

using json::Json;

constexpr std::string_view kProxyTag = "proxy";
constexpr std::string_view kDirectTag = "direct";
constexpr std::string_view kTunTag = "tun-in";
constexpr std::string_view kReportTag = "report-in";
// Flow and fingerprint on the proxy outbound are always overwritten with these, whatever the
// profile holds.
constexpr std::string_view kFixedFlow = "xtls-rprx-vision";
constexpr std::string_view kFixedFingerprint = "chrome";
constexpr std::string_view kMacosTunV6 = "fdfe:dcba:9876::1/126";

// Backslashes become '/', so C:\rules\sets becomes C:/rules/sets.
std::string ForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool IsString(const Json& j, std::string_view s) {
  return j.is_string() && j.get_ref<const std::string&>() == s;
}

// The member `key` of `obj`, or nullptr when `obj` is no object or lacks it.
const Json* Member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
// The non-const overload reuses the const lookup and casts the result back, since `obj` was
// non-const to begin with.
Json* Member(Json& obj, std::string_view key) {
  return const_cast<Json*>(Member(std::as_const(obj), key));
}

bool MemberIs(const Json& obj, std::string_view key, std::string_view value) {
  const Json* m = Member(obj, key);
  return m != nullptr && IsString(*m, value);
}

bool HasTag(const Json& entry, std::string_view tag) { return MemberIs(entry, "tag", tag); }

// True when `obj`.`key` is a list of exactly one string equal to `value`.
bool IsOnlyElement(const Json& obj, std::string_view key, std::string_view value) {
  const Json* m = Member(obj, key);
  return m != nullptr && m->is_array() && m->size() == 1 && IsString(m->front(), value);
}

// Non-string elements are ignored; a missing or non-list member gives false.
bool ListHas(const Json& obj, std::string_view key, std::string_view value) {
  const Json* m = Member(obj, key);
  if (m == nullptr || !m->is_array()) return false;
  return std::any_of(m->begin(), m->end(), [&](const Json& e) { return IsString(e, value); });
}

Json StringList(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& s : items) list.push_back(s);
  return list;
}

Error TemplateError(std::string what) { return Error("config template: " + std::move(what)); }

// An empty list passes, since all_of over no elements is true.
bool IsListOfObjects(const Json* j) {
  return j != nullptr && j->is_array() &&
         std::all_of(j->begin(), j->end(), [](const Json& e) { return e.is_object(); });
}

// The shape every later edit relies on. Checked once, so the edits can
// index without a test at every step and a broken build of the template
// shows as an error instead of a crash.
Status CheckShape(const Json& doc) {
  if (!doc.is_object()) return TemplateError("not an object");
  for (const char* key : {"log", "dns", "route", "experimental"}) {
    const Json* m = Member(doc, key);
    if (m == nullptr || !m->is_object()) {
      return TemplateError(std::string("\"") + key + "\" must be an object");
    }
  }
  for (const char* key : {"inbounds", "outbounds"}) {
    if (!IsListOfObjects(Member(doc, key))) {
      return TemplateError(std::string("\"") + key + "\" must be a list of objects");
    }
  }
  if (!IsListOfObjects(Member(doc["dns"], "rules"))) {
    return TemplateError("\"dns\".\"rules\" must be a list of objects");
  }
  for (const char* key : {"rules", "rule_set"}) {
    if (!IsListOfObjects(Member(doc["route"], key))) {
      return TemplateError(std::string("\"route\".\"") + key + "\" must be a list of objects");
    }
  }
  // Only the first outbound tagged proxy is checked, which is the only one EditProxyOutbound
  // edits.
  const Json& outbounds = doc["outbounds"];
  auto proxy = std::find_if(outbounds.begin(), outbounds.end(),
                            [](const Json& o) { return HasTag(o, kProxyTag); });
  if (proxy == outbounds.end()) return TemplateError("no outbound tagged \"proxy\"");
  const Json* tls = Member(*proxy, "tls");
  if (tls == nullptr || !tls->is_object()) return TemplateError("outbound \"proxy\" has no \"tls\"");
  const Json* utls = Member(*tls, "utls");
  if (utls == nullptr || !utls->is_object()) {
    return TemplateError("outbound \"proxy\" has no \"tls\".\"utls\"");
  }
  return OkStatus();
}

// The report credentials are substituted even when EditInbounds later drops the report inbound.
Placeholders MakePlaceholders(const Profile& p, const Options& o) {
  return {
      {"__RULESET_DIR__", ForwardSlashes(o.rule_set_dir)},
      {"__CACHE_PATH__", ForwardSlashes(o.cache_path)},
      {"__SERVER__", p.server},
      {"__SERVER_IP__", p.server},
      {"__UUID__", p.uuid},
      {"__PUBLIC_KEY__", p.public_key},
      {"__SHORT_ID__", p.short_id},
      {"__REPORT_USER__", o.report_user},
      {"__REPORT_PASS__", o.report_pass},
  };
}

// Returns after the first proxy outbound. CheckShape has proven its tls and tls.utls are objects,
// so the chained indexing finds them rather than creating them.
void EditProxyOutbound(Json& doc, const Profile& p) {
  for (Json& out : doc["outbounds"]) {
    if (!HasTag(out, kProxyTag)) continue;
    out["server_port"] = p.server_port;
    out["flow"] = kFixedFlow;
    Json& tls = out["tls"];
    tls["server_name"] = p.server_name;
    tls["utls"]["fingerprint"] = kFixedFingerprint;
    return;
  }
}

// A server given by name cannot match an address rule; the core must still
// reach it directly, or the tunnel would try to carry its own traffic.
void EditServerRule(Json& doc, const Profile& p) {
  if (IsIPAddress(p.server)) return;
  const std::string cidr = p.server + "/32";
  for (Json& rule : doc["route"]["rules"]) {
    // For a host name such as vpn.example.org, a rule whose ip_cidr is exactly
    // ["vpn.example.org/32"] is replaced wholesale by a domain rule sent direct. Any other members
    // of that rule are lost.
    if (!IsOnlyElement(rule, "ip_cidr", cidr)) continue;
    rule = Json::object();
    rule["domain"] = Json::array({p.server});
    rule["outbound"] = kDirectTag;
  }
}

// interface_name is set from tun_name first and then erased on android and darwin/macos. A given
// tun_name therefore has effect only on other platforms.
void EditTun(Json& tun, const Options& o) {
  if (!o.tun_name.empty()) tun["interface_name"] = o.tun_name;
  if (o.platform == "android") tun.erase("interface_name");
  if (o.platform == "darwin" || o.platform == "macos") {
    tun.erase("interface_name");
    // Only an existing address list gets the IPv6 entry; a missing or non-list address is left
    // alone.
    if (Json* address = Member(tun, "address"); address != nullptr && address->is_array()) {
      address->push_back(kMacosTunV6);
    }
  }
}

// Returns whether the report inbound was dropped.
bool EditInbounds(Json& doc, const Options& o) {
  // All three report settings must be set: a port of 0 or an empty user or password drops the
  // report inbound.
  const bool keep_report = o.report_port != 0 && !o.report_user.empty() && !o.report_pass.empty();
  bool dropped = false;
  // Builds a new list instead of erasing in place, so the range-for never walks a shrinking array.
  // The old list, with its moved-from entries, is replaced afterwards.
  Json inbounds = Json::array();
  for (Json& in : doc["inbounds"]) {
    if (HasTag(in, kTunTag)) {
      if (o.no_tun) {
        Json local = Json::object();
        local["type"] = "mixed";
        local["tag"] = kTunTag;
        local["listen"] = "127.0.0.1";
        local["listen_port"] = o.no_tun_port;
        inbounds.push_back(std::move(local));
        continue;
      }
      EditTun(in, o);
    } else if (HasTag(in, kReportTag)) {
      if (!keep_report) {
        dropped = true;
        continue;
      }
      in["listen_port"] = o.report_port;
    }
    inbounds.push_back(std::move(in));
  }
  doc["inbounds"] = std::move(inbounds);
  return dropped;
}

// Keeps, in order, the elements for which pred is false, then replaces the list. The moved-from
// originals are never read again.
template <class Pred>
void EraseIf(Json& list, Pred pred) {
  Json kept = Json::array();
  for (Json& e : list) {
    if (!pred(e)) kept.push_back(std::move(e));
  }
  list = std::move(kept);
}

Status ApplyMode(Json& doc, const std::string& mode) {
  // Empty and "smart" leave the template's routing as it is.
  if (mode.empty() || mode == "smart") return OkStatus();
  if (mode != "global") return Error("unknown mode " + GoQuote(mode));
  // Global mode clears every DNS rule and drops route rules that send geosite-cn direct. Of the
  // rule sets, only the one tagged encrypted-dns is kept.
  doc["dns"]["rules"] = Json::array();
  EraseIf(doc["route"]["rules"], [](const Json& rule) {
    return ListHas(rule, "rule_set", "geosite-cn") && MemberIs(rule, "outbound", kDirectTag);
  });
  EraseIf(doc["route"]["rule_set"], [](const Json& set) { return !HasTag(set, "encrypted-dns"); });
  return OkStatus();
}

void ApplyBypass(Json& doc, const Options& o) {
  // An empty list or an android platform changes nothing.
  if (o.bypass_process.empty() || o.platform == "android") return;
  const Json names = StringList(o.bypass_process);

  Json& rules = doc["route"]["rules"];
  auto is_private = [](const Json& rule) {
    const Json* m = Member(rule, "ip_is_private");
    return m != nullptr && m->is_boolean() && m->get<bool>();
  };
  // The direct rule goes right after the first private-address rule. With no such rule, only the
  // DNS rule and find_process are added.
  if (auto it = std::find_if(rules.begin(), rules.end(), is_private); it != rules.end()) {
    Json rule = Json::object();
    rule["process_name"] = names;
    rule["outbound"] = kDirectTag;
    rules.insert(it + 1, std::move(rule));
  }

  Json dns_rule = Json::object();
  dns_rule["process_name"] = names;
  dns_rule["action"] = "route";
  dns_rule["server"] = "dns-cn";
  Json& dns_rules = doc["dns"]["rules"];
  // Placed first in the DNS rule list, ahead of every template rule.
  dns_rules.insert(dns_rules.begin(), std::move(dns_rule));

  doc["route"]["find_process"] = true;
}

void ApplyExcludePackage(Json& doc, const Options& o) {
  if (o.exclude_package.empty() || o.platform != "android") return;
  for (Json& in : doc["inbounds"]) {
    // The loopback stand-in of NoTun is a mixed inbound, which has no such
    // option; the core would refuse the whole configuration over it.
    if (HasTag(in, kTunTag) && MemberIs(in, "type", "tun")) {
      in["exclude_package"] = StringList(o.exclude_package);
    }
  }
}

Status ApplyClashApi(Json& doc, const Options& o) {
  // Port 0 leaves the experimental section untouched; a port without a secret is an error.
  if (o.clash_port == 0) return OkStatus();
  if (o.clash_secret.empty()) return Error("ClashSecret required with ClashPort");
  Json api = Json::object();
  api["external_controller"] = "127.0.0.1:" + std::to_string(o.clash_port);
  api["secret"] = o.clash_secret;
  doc["experimental"]["clash_api"] = std::move(api);
  return OkStatus();
}

}  // namespace

Result<Generated> GenerateFromTemplate(std::string_view template_text, const Profile& unchecked,
                                       const Options& options) {
  // Works on a copy, because Validate may normalise it (e.g. defaulting the port to 443). That
  // checked copy is the one returned in Generated.
  Profile profile = unchecked;
  if (Status s = profile.Validate(); !s) return s.error();
  if (options.rule_set_dir.empty() || options.cache_path.empty()) {
    return Error("RuleSetDir and CachePath required");
  }

  std::optional<Json> parsed = json::Parse(template_text);
  if (!parsed) return TemplateError("not valid JSON");
  Json& doc = *parsed;
  // Runs before any edit, so the chained doc[...] lookups below always reach existing objects and
  // lists.
  if (Status s = CheckShape(doc); !s) return s.error();

  ReplaceAll(doc, MakePlaceholders(profile, options));
  if (!options.log_level.empty()) doc["log"]["level"] = options.log_level;
  EditProxyOutbound(doc, profile);
  EditServerRule(doc, profile);
  // Once the report inbound is dropped, route rules keyed to it alone go too; otherwise they would
  // name an inbound that no longer exists.
  if (EditInbounds(doc, options)) {
    EraseIf(doc["route"]["rules"],
            [](const Json& rule) { return IsOnlyElement(rule, "inbound", kReportTag); });
  }
  if (Status s = ApplyMode(doc, options.mode); !s) return s.error();
  ApplyBypass(doc, options);
  ApplyExcludePackage(doc, options);
  if (Status s = ApplyClashApi(doc, options); !s) return s.error();
  return Generated{.config = json::Dump(doc, 2), .profile = std::move(profile)};
}

Result<Generated> Generate(const Profile& profile, const Options& options) {
  return GenerateFromTemplate(ConfigTemplate(), profile, options);
}

}  // namespace mirakon::configgen
