/*
 * Decodes the core's JSON configuration into a CoreConfig and decides where a connection goes
 * under its route rules. ParseConfig walks the document one section at a time and stops at the
 * first error. Each value is read through small typed readers (StringAt, StringsAt, PortAt,
 * ParseHostPort), so every error names its JSON path. Listen addresses for proxy inbounds and the
 * controller pass through LoopbackListenIp, so any other address makes the whole config fail.
 * Route lowercases the host once, tests the rules in order through Matches, and uses Describe to
 * name the rule that decided. The three address classifiers share ParseIp.
 */
#include "config.h"

#include <arpa/inet.h>

#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"

namespace mirakon::fakes::standin {
namespace {

using json::Json;

// The configuration the app writes is a few kilobytes; anything far larger is
// not one of ours.
constexpr std::size_t kMaxConfigBytes = 4 << 20;

// Lowercases byte by byte with tolower. The cast to unsigned char keeps bytes above 0x7f out of
// the negative range that tolower does not accept. Route and ParseRule both use it, so host names
// and domain conditions compare in the same case.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A string member, "" when absent; an error when present with another type.
Result<std::string> StringAt(const Json& obj, const char* key, const std::string& where) {
  // A JSON null counts as absent, so "tag": null and a missing tag both give an empty string
  // rather than an error.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Error(fmt::format("{}.{}: want a string", where, key));
  return it->get<std::string>();
}

// A member that may be one string or a list of strings.
Result<std::vector<std::string>> StringsAt(const Json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  std::vector<std::string> out;
  if (it == obj.end() || it->is_null()) return out;
  // A single string is accepted as a one-element list, so "inbound": "c" and "inbound": ["c"]
  // decode the same.
  if (it->is_string()) {
    out.push_back(it->get<std::string>());
    return out;
  }
  if (!it->is_array()) return Error(fmt::format("{}.{}: want a string or a list of strings", where, key));
  for (const auto& v : *it) {
    if (!v.is_string()) return Error(fmt::format("{}.{}: want a list of strings", where, key));
    out.push_back(v.get<std::string>());
  }
  return out;
}

// inet_pton writes 4 bytes for IPv4 or 16 for IPv6, and `family` tells the caller how many bytes
// are meaningful. IPv4 is tried first. Names such as "localhost" and short forms such as "1.2.3"
// fail both parses.
bool ParseIp(std::string_view ip, unsigned char (&bytes)[16], int& family) {
  std::string s(ip);
  if (::inet_pton(AF_INET, s.c_str(), bytes) == 1) {
    family = AF_INET;
    return true;
  }
  if (::inet_pton(AF_INET6, s.c_str(), bytes) == 1) {
    family = AF_INET6;
    return true;
  }
  return false;
}

// "localhost" stands for 127.0.0.1; any other listen address must be a
// numeric loopback address.
Result<std::string> LoopbackListenIp(std::string_view text, const std::string& where) {
  // Only the exact lowercase name "localhost" is mapped. Any other name fails IsLoopbackIp, and so
  // does an empty value, which is why an inbound without "listen" is refused.
  std::string ip = text == "localhost" ? "127.0.0.1" : std::string(text);
  if (!IsLoopbackIp(ip)) {
    return Error(fmt::format("{}: the stand-in core listens on loopback addresses only, not \"{}\"", where, text));
  }
  return ip;
}

Result<int> PortAt(const Json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return 0;
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 65535) {
    return Error(fmt::format("{}.{}: want a port number", where, key));
  }
  return static_cast<int>(it->get<std::int64_t>());
}

// "127.0.0.1:9090" or "[::1]:9090".
Result<ListenAddress> ParseHostPort(std::string_view text, const std::string& where) {
  // The last colon splits host from port, so the colons inside an IPv6 address stay in the host.
  // For "[::1]:9090" the host is "[::1]", which loses its brackets below, and the port is "9090".
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Error(fmt::format("{}: missing port in address", where));
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int value = 0;
  // Allowing at most five digits keeps the accumulated value far below int overflow; 99999 is the
  // largest it can reach before the range check. Port 0 is accepted.
  if (port.empty() || port.size() > 5) return Error(fmt::format("{}: bad port", where));
  for (char c : port) {
    if (c < '0' || c > '9') return Error(fmt::format("{}: bad port", where));
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return Error(fmt::format("{}: bad port", where));
  auto ip = LoopbackListenIp(host, where);
  if (!ip) return ip.error();
  return ListenAddress{*ip, value};
}

// All three fields are read before any is checked. When several are wrong, the reported error is
// the tag's first, then the listen address's, then the port's.
Result<ProxyInbound> ParseProxyInbound(const Json& in, const std::string& type, const std::string& where) {
  ProxyInbound p;
  p.type = type;
  auto tag = StringAt(in, "tag", where);
  auto listen = StringAt(in, "listen", where);
  auto port = PortAt(in, "listen_port", where);
  if (!tag) return tag.error();
  if (!listen) return listen.error();
  if (!port) return port.error();
  p.tag = *tag;
  auto ip = LoopbackListenIp(*listen, where + ".listen");
  if (!ip) return ip.error();
  p.listen = {*ip, *port};
  auto users = in.find("users");
  if (users != in.end() && !users->is_null()) {
    if (!users->is_array()) return Error(where + ".users: want a list");
    for (std::size_t i = 0; i < users->size(); ++i) {
      const Json& u = (*users)[i];
      std::string uw = fmt::format("{}.users[{}]", where, i);
      if (!u.is_object()) return Error(uw + ": want an object");
      auto name = StringAt(u, "username", uw);
      auto pass = StringAt(u, "password", uw);
      if (!name) return name.error();
      if (!pass) return pass.error();
      p.users.push_back({*name, *pass});
    }
  }
  return p;
}

Result<RouteRule> ParseRule(const Json& r, const std::string& where) {
  if (!r.is_object()) return Error(where + ": want an object");
  RouteRule rule;
  // Every key is inspected. The three list conditions are collected, and ip_is_private and the
  // action fields are type-checked. Any other key, such as the "type", "mode" or "rules" of a
  // logical rule, marks the rule unevaluable. Such a rule is still kept and fully parsed, so type
  // errors in its known keys are still reported.
  for (const auto& [key, value] : r.items()) {
    if (key == "inbound" || key == "domain" || key == "domain_suffix") {
      auto list = StringsAt(r, key.c_str(), where);
      if (!list) return list.error();
      auto& into = key == "inbound" ? rule.inbound : key == "domain" ? rule.domain : rule.domain_suffix;
      // Inbound tags keep their case and compare exactly. Domains are lowercased because Route
      // lowercases the host, so "Exact.Example" matches "exact.example".
      for (const auto& s : *list) into.push_back(key == "inbound" ? s : Lower(s));
    } else if (key == "ip_is_private") {
      if (!value.is_boolean()) return Error(where + ".ip_is_private: want a boolean");
      rule.has_ip_is_private = true;
      rule.ip_is_private = value.get<bool>();
    } else if (key == "action" || key == "outbound") {
      if (!value.is_string()) return Error(fmt::format("{}.{}: want a string", where, key));
    } else {
      rule.evaluable = false;  // rule sets, ports, processes, logical rules...
    }
  }
  auto action = StringAt(r, "action", where);
  auto outbound = StringAt(r, "outbound", where);
  if (!action) return action.error();
  if (!outbound) return outbound.error();
  // An absent or empty action becomes "route", so {"outbound": "direct"} routes. A route rule
  // without an outbound never ends the walk in Route.
  rule.action = action->empty() ? "route" : *action;
  rule.outbound = *outbound;
  return rule;
}

// One value prints bare, several print bracketed and space-separated: ["c"] gives inbound=c and
// ["a","b"] gives inbound=[a b].
std::string Items(std::string_view name, const std::vector<std::string>& values) {
  if (values.size() == 1) return fmt::format("{}={}", name, values[0]);
  return fmt::format("{}=[{}]", name, fmt::join(values, " "));
}

// The rule as the core describes it in its connection list.
std::string Describe(const RouteRule& r) {
  // Parts come in this fixed order whatever the key order in the JSON. A rule with no conditions
  // describes as an empty string.
  std::vector<std::string> parts;
  if (!r.inbound.empty()) parts.push_back(Items("inbound", r.inbound));
  if (!r.domain.empty()) parts.push_back(Items("domain", r.domain));
  if (!r.domain_suffix.empty()) parts.push_back(Items("domain_suffix", r.domain_suffix));
  if (r.has_ip_is_private) parts.push_back(fmt::format("ip_is_private={}", r.ip_is_private));
  return fmt::format("{}", fmt::join(parts, " "));
}

// An empty host, as for a numeric target, never matches. A suffix with a leading dot matches only
// names strictly below it: ".dot.test" matches "a.dot.test" but not "dot.test". A suffix without
// one also matches the name itself: "cn" matches "cn" and "x.cn" but not "notcn".
bool HostMatches(const RouteRule& r, const std::string& host) {
  if (host.empty()) return false;
  for (const auto& d : r.domain) {
    if (host == d) return true;
  }
  for (const auto& s : r.domain_suffix) {
    if (s.starts_with('.')) {
      if (host.ends_with(s)) return true;
    } else if (host == s || host.ends_with("." + s)) {
      return true;
    }
  }
  return false;
}

// Every condition present must hold. Within inbound, and across domain and domain_suffix taken
// together, any one entry is enough. A rule with no conditions matches every connection, as a bare
// {"action": "sniff"} does, and Route then passes over it.
bool Matches(const RouteRule& r, std::string_view inbound, const std::string& host, std::string_view ip) {
  if (!r.evaluable) return false;
  if (!r.inbound.empty()) {
    bool found = false;
    for (const auto& tag : r.inbound) found = found || tag == inbound;
    if (!found) return false;
  }
  if ((!r.domain.empty() || !r.domain_suffix.empty()) && !HostMatches(r, host)) return false;
  // ip_is_private needs a numeric address: with ip empty the rule fails whichever way the flag is
  // set.
  if (r.has_ip_is_private && (ip.empty() || IsPrivateIp(ip) != r.ip_is_private)) return false;
  return true;
}

}  // namespace

bool IsNumericIp(std::string_view ip) {
  unsigned char b[16];
  int family = 0;
  return ParseIp(ip, b, family);
}

bool IsLoopbackIp(std::string_view ip) {
  unsigned char b[16];
  int family = 0;
  if (!ParseIp(ip, b, family)) return false;
  if (family == AF_INET) return b[0] == 127;
  static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) {
    if (b[i] != kLoopback6[i]) return false;
  }
  return true;
}

bool IsPrivateIp(std::string_view ip) {
  unsigned char b[16];
  int family = 0;
  if (!ParseIp(ip, b, family)) return false;
  if (family == AF_INET) {
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  // The mask 0xfe makes both fc and fd pass, so fd00::5 counts. The second test requires the top
  // two bits of byte 1 to be 10, as in fe80::1.
  return IsLoopbackIp(ip) || (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

Result<CoreConfig> ParseConfig(std::string_view text) {
  std::optional<Json> doc = json::Parse(text);
  if (!doc) return Error("invalid JSON");
  if (!doc->is_object()) return Error("the configuration is not a JSON object");
  CoreConfig c;

  if (auto log = doc->find("log"); log != doc->end() && log->is_object()) {
    auto ts = log->find("timestamp");
    c.timestamp = ts != log->end() && ts->is_boolean() && ts->get<bool>();
  }

  if (auto ins = doc->find("inbounds"); ins != doc->end() && !ins->is_null()) {
    if (!ins->is_array()) return Error("inbounds: want a list");
    for (std::size_t i = 0; i < ins->size(); ++i) {
      const Json& in = (*ins)[i];
      std::string where = fmt::format("inbounds[{}]", i);
      if (!in.is_object()) return Error(where + ": want an object");
      auto type = StringAt(in, "type", where);
      if (!type) return type.error();
      if (*type == "tun") {
        auto tag = StringAt(in, "tag", where);
        if (!tag) return tag.error();
        c.tun_tag = tag->empty() ? "tun" : *tag;
      } else if (*type == "mixed" || *type == "http") {
        auto p = ParseProxyInbound(in, *type, where);
        if (!p) return p.error();
        c.proxies.push_back(std::move(*p));
      }
    }
  }

  if (auto outs = doc->find("outbounds"); outs != doc->end() && !outs->is_null()) {
    if (!outs->is_array()) return Error("outbounds: want a list");
    for (std::size_t i = 0; i < outs->size(); ++i) {
      const Json& o = (*outs)[i];
      std::string where = fmt::format("outbounds[{}]", i);
      if (!o.is_object()) return Error(where + ": want an object");
      auto type = StringAt(o, "type", where);
      auto tag = StringAt(o, "tag", where);
      auto server = StringAt(o, "server", where);
      auto port = PortAt(o, "server_port", where);
      if (!type) return type.error();
      if (!tag) return tag.error();
      if (!server) return server.error();
      if (!port) return port.error();
      std::string remote = server->empty() ? "" : fmt::format("{}:{}", *server, *port);
      c.outbounds.push_back({*type, *tag, remote});
    }
  }

  if (auto route = doc->find("route"); route != doc->end() && route->is_object()) {
    if (auto rules = route->find("rules"); rules != route->end() && !rules->is_null()) {
      if (!rules->is_array()) return Error("route.rules: want a list");
      for (std::size_t i = 0; i < rules->size(); ++i) {
        auto rule = ParseRule((*rules)[i], fmt::format("route.rules[{}]", i));
        if (!rule) return rule.error();
        c.rules.push_back(std::move(*rule));
      }
    }
    auto final_tag = StringAt(*route, "final", "route");
    if (!final_tag) return final_tag.error();
    c.final_outbound = *final_tag;
  }
  // This default applies even when there is no route section: the first outbound's tag, or
  // "direct" when there are no outbounds.
  if (c.final_outbound.empty()) c.final_outbound = c.outbounds.empty() ? "direct" : c.outbounds[0].tag;

  if (auto exp = doc->find("experimental"); exp != doc->end() && exp->is_object()) {
    if (auto api = exp->find("clash_api"); api != exp->end() && api->is_object()) {
      auto controller = StringAt(*api, "external_controller", "experimental.clash_api");
      auto secret = StringAt(*api, "secret", "experimental.clash_api");
      if (!controller) return controller.error();
      if (!secret) return secret.error();
      // An empty or missing external_controller means no control interface, even if a secret is
      // given. A non-empty one must name a loopback host and a port.
      if (!controller->empty()) {
        auto addr = ParseHostPort(*controller, "experimental.clash_api.external_controller");
        if (!addr) return addr.error();
        c.has_controller = true;
        c.controller = {*addr, *secret};
      }
    }
  }
  return c;
}

Result<CoreConfig> LoadConfig(const std::string& path) {
  auto text = files::Read(path);
  if (!text) return Error(fmt::format("read config at {}: {}", path, text.error().text()));
  if (text->size() > kMaxConfigBytes) return Error(fmt::format("read config at {}: file too large", path));
  auto config = ParseConfig(*text);
  if (!config) return Error(fmt::format("decode config at {}: {}", path, config.error().text()));
  return config;
}

const Outbound* FindOutbound(const CoreConfig& config, std::string_view tag) {
  for (const auto& o : config.outbounds) {
    if (o.tag == tag) return &o;
  }
  return nullptr;
}

Decision Route(const CoreConfig& config, std::string_view inbound, std::string_view host, std::string_view ip) {
  const std::string lower_host = Lower(host);
  for (const auto& rule : config.rules) {
    if (!Matches(rule, inbound, lower_host, ip)) continue;
    // A matching route rule with an empty outbound does not end the walk, and neither does any
    // action other than route or reject. Example: for inbound "b", a leading sniff rule matches
    // and is passed over; then inbound=[a b] matches and gives "direct" with rule "inbound=[a b]
    // => route(direct)".
    if (rule.action == "route" && !rule.outbound.empty()) {
      return {rule.outbound, fmt::format("{} => route({})", Describe(rule), rule.outbound), false};
    }
    if (rule.action == "reject") return {"", fmt::format("{} => reject", Describe(rule)), true};
    // sniff, resolve, hijack-dns and route options do not end the walk here.
  }
  return {config.final_outbound, "final", false};
}

}  // namespace mirakon::fakes::standin
