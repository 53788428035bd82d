/*
 * Decides whether a JSON configuration text may be handed to the core. CheckCoreConfig runs three
 * steps in order: a size limit, a streaming pass (NameCheck) over the raw text, and a walk of the
 * parsed tree (Checker). The streaming pass refuses member names that are not lower-case or that
 * repeat within one object. The walk accepts only the sections and fields listed in each checker.
 * It refuses file-naming keys except a cache path inside the state folder's "core" subfolder and a
 * rule-set initial path inside an installed folder, and it requires loopback listeners and a
 * control secret. The first refusal ends the check, as an Error reading "field.path[i]: reason".
 */
#include "rootcheck/core_config_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <set>
#include <utility>

#include "base/json.h"

namespace mirakon::rootcheck {
namespace {

using json::Json;
using Keys = std::initializer_list<std::string_view>;

// Values quoted in a refusal end up in one line of the launcher's output.
std::string Printable(std::string_view s) {
  // Quoted values are cut to 200 bytes plus "...". Control bytes and DEL become '?', so a newline
  // inside a value cannot split the launcher's one-line output.
  constexpr std::size_t kMax = 200;
  std::string out;
  for (char c : s.substr(0, kMax)) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
  }
  if (s.size() > kMax) out += "...";
  return out;
}

// For example, Refuse("dns.final", "not a string") gives the text "dns.final: not a string".
Error Refuse(const std::string& field, std::string_view why) { return Error(field + ": " + std::string(why)); }

// Builds the dotted path shown in refusals. Top-level keys have an empty field, so they appear
// alone. Keys come from the document, so they pass through Printable too. For example,
// Sub("route", "rules") gives "route.rules", and At of that with 3 gives "route.rules[3]".
std::string Sub(const std::string& field, std::string_view key) {
  return field.empty() ? Printable(key) : field + "." + Printable(key);
}
std::string At(const std::string& field, std::size_t i) { return field + "[" + std::to_string(i) + "]"; }

// Names the core reads or writes a file by, in any of its sections.
bool NamesAFile(std::string_view key) {
  // Matches by name only. For example, "geoip_path", "cache_file" and "tls_certificate" all match.
  // In OnlyKeys it only picks the wording of a refusal; in CheckRuleContent a match is itself the
  // refusal.
  return key == "path" || key == "output" || key == "key" || key.ends_with("_path") || key.ends_with("_file") ||
         key.ends_with("_dir") || key.find("certificate") != std::string_view::npos ||
         key.starts_with("external_ui");
}

// A whitelist check. Listed keys are allowed but not required, so an empty object passes. The
// first key not in `allowed` is refused.
Status OnlyKeys(const Json& obj, const std::string& field, Keys allowed) {
  for (const auto& [key, unused] : obj.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    return Refuse(Sub(field, key), NamesAFile(key) ? "names a file, which the app never asks the core for"
                                                   : "not a field the app writes");
  }
  return OkStatus();
}

// The pointer refers into `obj` and stays valid only while `obj` does.
const Json* Member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// "" when `obj`.`key` is absent; the field's own error when it is no string.
Result<std::string> OptionalString(const Json& obj, const std::string& field, std::string_view key) {
  const Json* m = Member(obj, key);
  // An absent member and an explicit "" both yield "". Callers that must tell them apart ask
  // Member again, as RuleSet, CacheFile and ClashApi do.
  if (m == nullptr) return std::string();
  if (!m->is_string()) return Refuse(Sub(field, key), "not a string");
  return m->get<std::string>();
}

Status Kind(const Json& j, const std::string& field, bool object) {
  if (object ? j.is_object() : j.is_array()) return OkStatus();
  return Refuse(field, object ? "not an object" : "not a list");
}

// Runs `check` on each element of the list `j`, each of which must be an
// object.
template <class F>
Status EachObject(const Json& j, const std::string& field, F check) {
  // A value that is not a list is refused before any element is looked at. Elements are checked in
  // index order, and the walk stops at the first failing one.
  if (Status s = Kind(j, field, false); !s) return s;
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (Status s = Kind(j[i], At(field, i), true); !s) return s;
    if (Status s = check(j[i], At(field, i)); !s) return s;
  }
  return OkStatus();
}

// `path` is one plain name directly inside `folder`: no link or ".." can
// lead it elsewhere once the folder is root's.
bool DirectlyInside(std::string_view path, std::string_view folder) {
  // The folder must not end in '/'. With folder "/s/core", the path "/s/core/cache.db" passes.
  // "/s/coreX/a" fails the '/' test at the folder's length, "/s/core/" fails the length test, and
  // "/s/core/a/b" fails because its name still contains '/'.
  if (!path.starts_with(folder) || path.size() <= folder.size() + 1 || path[folder.size()] != '/') return false;
  std::string_view name = path.substr(folder.size() + 1);
  return name.find('/') == std::string_view::npos && name != "." && name != "..";
}

bool IsLoopbackAddress(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// "127.0.0.1:9090" or "[::1]:9090"; an empty host would mean every address.
bool IsLoopbackHostPort(std::string_view hp) {
  std::string host;
  std::string_view port;
  // For "[::1]:9090", the host is the text between '[' and "]:", which is "::1", and the port is
  // "9090". Without brackets, the last ':' splits host from port. A host that still holds ':' (a
  // bare IPv6 address) is refused, so the split is never ambiguous.
  if (hp.starts_with('[')) {
    std::size_t end = hp.find("]:");
    if (end == std::string_view::npos) return false;
    host = std::string(hp.substr(1, end - 1));
    port = hp.substr(end + 2);
  } else {
    std::size_t colon = hp.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = std::string(hp.substr(0, colon));
    port = hp.substr(colon + 1);
    if (host.find(':') != std::string::npos) return false;
  }
  // One to five digits keeps std::stoi from throwing or overflowing. The range test then refuses
  // "0" and values such as "99999".
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return false;
  }
  const int n = std::stoi(std::string(port));
  return n >= 1 && n <= 65535 && IsLoopbackAddress(host);
}

// Matching rules (DNS and routing rules, inline rule sets) take many fields
// the core only compares; none of them names a file, so any that does is
// refused at every depth.
Status CheckRuleContent(const Json& j, const std::string& field) {
  // Lists and objects are walked at every depth, and other values pass. The recursion depth is
  // bounded because CheckNames has already refused nesting beyond json::kMaxDepth.
  if (j.is_array()) {
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (Status s = CheckRuleContent(j[i], At(field, i)); !s) return s;
    }
  } else if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      // The key is refused before its value is visited, so a file-naming key is reported at its
      // own path, not somewhere deeper.
      if (NamesAFile(key)) return Refuse(Sub(field, key), "names a file, which no rule needs");
      if (Status s = CheckRuleContent(value, Sub(field, key)); !s) return s;
    }
  }
  return OkStatus();
}

class Checker {
 public:
  explicit Checker(const CoreConfigFolders& folders) : folders_(folders) {}

  // Each top-level section goes to its checker, and any section may be absent. A name outside the
  // list is refused.
  Status Check(const Json& doc) {
    if (!doc.is_object()) return Error("the configuration is not a JSON object");
    for (const auto& [key, value] : doc.items()) {
      Status s = OkStatus();
      if (key == "log") {
        s = Log(value, key);
      } else if (key == "dns") {
        s = Dns(value, key);
      } else if (key == "http_clients") {
        // An HTTP client entry may carry only its tag and the outbound it goes through.
        s = EachObject(value, key, [](const Json& c, const std::string& f) { return OnlyKeys(c, f, {"tag", "detour"}); });
      } else if (key == "inbounds") {
        s = EachObject(value, key, [](const Json& in, const std::string& f) { return Inbound(in, f); });
      } else if (key == "outbounds") {
        s = EachObject(value, key, [](const Json& out, const std::string& f) { return Outbound(out, f); });
      } else if (key == "route") {
        s = Route(value, key);
      } else if (key == "experimental") {
        s = Experimental(value, key);
      } else {
        s = Refuse(Printable(key), "not a section the app writes");
      }
      if (!s) return s;
    }
    return OkStatus();
  }

 private:
  static Status Log(const Json& log, const std::string& field) {
    if (Status s = Kind(log, field, true); !s) return s;
    // The core's lines reach the app through its output; a file named here
    // would be created or overwritten as root, anywhere.
    if (log.contains("output")) return Refuse(Sub(field, "output"), "the core writes its log to its output, never to a file");
    return OnlyKeys(log, field, {"level", "timestamp", "disabled"});
  }

  static Status Dns(const Json& dns, const std::string& field) {
    if (Status s = Kind(dns, field, true); !s) return s;
    // The server kind comes from OptionalString, so a missing "type" reads as "" and is refused as
    // an unknown kind.
    if (Status s = OnlyKeys(dns, field, {"servers", "rules", "final", "strategy"}); !s) return s;
    if (const Json* servers = Member(dns, "servers")) {
      Status s = EachObject(*servers, Sub(field, "servers"), [](const Json& server, const std::string& f) -> Status {
        auto type = OptionalString(server, f, "type");
        if (!type) return type.error();
        // Other kinds read files ("hosts") or take the system's resolvers.
        if (*type != "https" && *type != "udp") {
          return Refuse(Sub(f, "type"), "not a DNS server kind the app uses: " + Printable(*type));
        }
        return OnlyKeys(server, f, {"type", "tag", "server", "server_port", "detour"});
      });
      if (!s) return s;
    }
    if (const Json* rules = Member(dns, "rules")) {
      // Rule contents are not whitelisted field by field; they are only searched for file-naming
      // keys.
      return EachObject(*rules, Sub(field, "rules"), CheckRuleContent);
    }
    return OkStatus();
  }

  // The virtual interface, and loopback listeners (the app's report proxy,
  // or the local stand-in for the interface).
  static Status Inbound(const Json& in, const std::string& field) {
    // A missing "type" reads as "" and ends in the "not an inbound" refusal. "tun" inbounds are
    // limited to their listed fields, with no check of the values.
    auto type = OptionalString(in, field, "type");
    if (!type) return type.error();
    if (*type == "tun") {
      return OnlyKeys(in, field,
                      {"type", "tag", "interface_name", "address", "mtu", "auto_route", "strict_route", "stack",
                       "exclude_package"});
    }
    if (*type != "mixed") return Refuse(Sub(field, "type"), "not an inbound the app uses: " + Printable(*type));
    auto listen = OptionalString(in, field, "listen");
    if (!listen) return listen.error();
    // An absent or empty listen address is refused outright, rather than leaving the address to
    // any default.
    if (listen->empty()) return Refuse(Sub(field, "listen"), "missing: only a loopback address is allowed");
    if (!IsLoopbackAddress(*listen)) {
      return Refuse(Sub(field, "listen"), "not a loopback address: " + Printable(*listen));
    }
    // The address checks come first, so a bad listen address is reported even when unknown fields
    // are also present.
    if (Status s = OnlyKeys(in, field, {"type", "tag", "listen", "listen_port", "users"}); !s) return s;
    if (const Json* users = Member(in, "users")) {
      return EachObject(*users, Sub(field, "users"),
                        [](const Json& u, const std::string& f) { return OnlyKeys(u, f, {"username", "password"}); });
    }
    return OkStatus();
  }

  static Status Outbound(const Json& out, const std::string& field) {
    auto type = OptionalString(out, field, "type");
    if (!type) return type.error();
    // Only two outbound kinds pass: "direct" with nothing beyond type and tag, and "vless" with
    // the fields below.
    if (*type == "direct") return OnlyKeys(out, field, {"type", "tag"});
    if (*type != "vless") return Refuse(Sub(field, "type"), "not an outbound the app uses: " + Printable(*type));
    if (Status s = OnlyKeys(out, field,
                            {"type", "tag", "server", "server_port", "uuid", "flow", "packet_encoding", "tls"});
        !s) {
      return s;
    }
    const Json* tls = Member(out, "tls");
    if (tls == nullptr) return OkStatus();
    const std::string tls_field = Sub(field, "tls");
    if (Status s = Kind(*tls, tls_field, true); !s) return s;
    if (Status s = OnlyKeys(*tls, tls_field, {"enabled", "server_name", "utls", "reality"}); !s) return s;
    // utls and reality are optional, but when present each must be an object holding only its
    // listed fields.
    auto part = [&](std::string_view key, Keys allowed) -> Status {
      const Json* j = Member(*tls, key);
      if (j == nullptr) return OkStatus();
      if (Status s = Kind(*j, Sub(tls_field, key), true); !s) return s;
      return OnlyKeys(*j, Sub(tls_field, key), allowed);
    };
    if (Status s = part("utls", {"enabled", "fingerprint"}); !s) return s;
    return part("reality", {"enabled", "public_key", "short_id"});
  }

  // Unlike the static checkers, this one needs the instance, because RuleSet reads folders_. Plain
  // rules are checked before rule sets.
  Status Route(const Json& route, const std::string& field) const {
    if (Status s = Kind(route, field, true); !s) return s;
    if (Status s = OnlyKeys(route, field,
                            {"rules", "rule_set", "final", "auto_detect_interface", "default_domain_resolver",
                             "find_process"});
        !s) {
      return s;
    }
    if (const Json* rules = Member(route, "rules")) {
      if (Status s = EachObject(*rules, Sub(field, "rules"), CheckRuleContent); !s) return s;
    }
    if (const Json* sets = Member(route, "rule_set")) {
      return EachObject(*sets, Sub(field, "rule_set"),
                        [this](const Json& set, const std::string& f) { return RuleSet(set, f); });
    }
    return OkStatus();
  }

  Status RuleSet(const Json& set, const std::string& field) const {
    auto type = OptionalString(set, field, "type");
    if (!type) return type.error();
    if (*type == "inline") {
      if (Status s = OnlyKeys(set, field, {"type", "tag", "rules"}); !s) return s;
      const Json* rules = Member(set, "rules");
      // Inline sets carry rules in the document itself, so they get the same file-name search as
      // route and DNS rules.
      return rules == nullptr ? OkStatus() : EachObject(*rules, Sub(field, "rules"), CheckRuleContent);
    }
    // A local rule set would have root read any file the user names.
    if (*type != "remote") return Refuse(Sub(field, "type"), "not a rule-set kind the app uses: " + Printable(*type));
    if (Status s = OnlyKeys(set, field,
                            {"type", "tag", "format", "url", "http_client", "update_interval", "initial_path",
                             "download_detour"});
        !s) {
      return s;
    }
    auto url = OptionalString(set, field, "url");
    if (!url) return url.error();
    // A missing url reads as "" and fails this test, so every remote set must name an https
    // address.
    if (!url->starts_with("https://")) return Refuse(Sub(field, "url"), "not an https address: " + Printable(*url));
    auto initial = OptionalString(set, field, "initial_path");
    if (!initial) return initial.error();
    // Asking Member again lets an absent initial_path pass, while an explicit "" is refused. An
    // empty rule_set_dirs list refuses every initial_path that is given.
    if (Member(set, "initial_path") != nullptr &&
        std::none_of(folders_.rule_set_dirs.begin(), folders_.rule_set_dirs.end(),
                     [&](const std::string& dir) { return DirectlyInside(*initial, dir); })) {
      return Refuse(Sub(field, "initial_path"), "not in an installed rule-set folder: " + Printable(*initial));
    }
    return OkStatus();
  }

  Status Experimental(const Json& exp, const std::string& field) const {
    if (Status s = Kind(exp, field, true); !s) return s;
    for (const auto& [key, value] : exp.items()) {
      const std::string sub = Sub(field, key);
      Status s = OkStatus();
      // Only these two features are accepted. Each is checked under its own path, such as
      // "experimental.cache_file".
      if (key == "cache_file") {
        s = CacheFile(value, sub);
      } else if (key == "clash_api") {
        s = ClashApi(value, sub);
      } else {
        s = Refuse(sub, "not a feature the app uses");
      }
      if (!s) return s;
    }
    return OkStatus();
  }

  Status CacheFile(const Json& cache, const std::string& field) const {
    if (Status s = Kind(cache, field, true); !s) return s;
    auto path = OptionalString(cache, field, "path");
    if (!path) return path.error();
    // For example, with state_dir "/var/lib/m", the working folder is "/var/lib/m/core", and
    // "/var/lib/m/core/cache.db" is accepted.
    const std::string work_dir = folders_.state_dir + "/core";
    if (Member(cache, "path") != nullptr && !DirectlyInside(*path, work_dir)) {
      return Refuse(Sub(field, "path"), "not in the core's working folder " + work_dir + ": " + Printable(*path));
    }
    return OnlyKeys(cache, field, {"enabled", "path"});
  }

  static Status ClashApi(const Json& api, const std::string& field) {
    if (Status s = Kind(api, field, true); !s) return s;
    // Every key starting with "external_ui" is refused before anything else, whatever its value.
    for (const auto& [key, unused] : api.items()) {
      // It would serve a folder (any the user names, read as root) or
      // download and unpack one there.
      if (std::string_view(key).starts_with("external_ui")) {
        return Refuse(Sub(field, key), "the control interface serves no files");
      }
    }
    auto controller = OptionalString(api, field, "external_controller");
    if (!controller) return controller.error();
    // The controller address may be absent. When given, it must be a loopback host:port that
    // IsLoopbackHostPort accepts.
    if (Member(api, "external_controller") != nullptr && !IsLoopbackHostPort(*controller)) {
      return Refuse(Sub(field, "external_controller"), "not a loopback address: " + Printable(*controller));
    }
    // Any local user reaches a loopback port; the secret keeps the core's
    // controls to the app, as the generator always sets one.
    auto secret = OptionalString(api, field, "secret");
    if (!secret) return secret.error();
    // Unlike the controller address, the secret is required, and an empty string counts as
    // missing.
    if (secret->empty()) return Refuse(Sub(field, "secret"), "missing: the control interface needs a secret");
    return OnlyKeys(api, field, {"external_controller", "secret"});
  }

  // Only a reference is held, so the folders passed to the constructor must outlive the Checker.
  // CheckCoreConfig keeps both within one expression.
  const CoreConfigFolders& folders_;
};

// The member names as written: the tree keeps one of a repeated name, and
// the core might keep the other.
class NameCheck {
 public:
  using J = Json;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(J::number_integer_t) { return true; }
  bool number_unsigned(J::number_unsigned_t) { return true; }
  bool number_float(J::number_float_t, const J::string_t&) { return true; }
  bool string(J::string_t&) { return true; }
  // nlohmann's sax_parse calls these handlers and stops as soon as one returns false. Binary
  // values cannot come from JSON text. A syntax error reaches parse_error and leaves error_ empty.
  bool binary(J::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool key(J::string_t& k) {
    // Names may use only a-z, 0-9 and '_', and may not be empty. For example, "server_port" passes
    // but "Server_Port" or "" is refused.
    const bool lower = !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!lower) {
      error_ = Printable(k) + ": not a lower-case field name";
      return false;
    }
    // Each object gets its own set, so the same name may recur in sibling or nested objects but
    // not twice in one.
    if (!open_.back().insert(k).second) {
      error_ = Printable(k) + ": named twice in one object";
      return false;
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Open(bool object) {
    // The depth is tested before it is raised. The container that would go beyond json::kMaxDepth
    // levels stops the parse.
    if (depth_++ >= json::kMaxDepth) return false;
    if (object) open_.emplace_back();
    // The stack records whether each open container is an object, so that Close pops a name set
    // only for objects.
    objects_.push_back(object);
    return true;
  }
  bool Close() {
    --depth_;
    if (objects_.back()) open_.pop_back();
    objects_.pop_back();
    return true;
  }

  int depth_ = 0;
  std::vector<std::set<std::string>> open_;
  std::vector<bool> objects_;
  std::string error_;
};

Status CheckNames(std::string_view text) {
  NameCheck names;
  bool ok = false;
  try {
    // A library exception is also treated as a failed parse. Then the handler's message is used
    // when it stopped the parse, and the generic JSON message otherwise.
    ok = Json::sax_parse(text.begin(), text.end(), &names);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (ok) return OkStatus();
  return Error(names.error().empty() ? "the configuration is not valid JSON" : names.error());
}

}  // namespace

std::vector<std::string> InstalledRuleSetDirs() {
  // The entries carry no trailing '/', as DirectlyInside requires.
  return {"/usr/share/mirakon-vpn/rulesets", "/usr/local/share/mirakon-vpn/rulesets"};
}

Status CheckCoreConfig(std::string_view text, const CoreConfigFolders& folders) {
  // The size is checked before any parsing. The name pass must run before json::Parse, because the
  // tree keeps only one of two repeated names and could hide the other.
  if (text.size() > json::kMaxTextBytes) return Error("the configuration is too large");
  if (Status s = CheckNames(text); !s) return s;
  std::optional<Json> doc = json::Parse(text);
  if (!doc) return Error("the configuration is not valid JSON");
  return Checker(folders).Check(*doc);
}

}  // namespace mirakon::rootcheck
