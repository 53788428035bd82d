// Thread safety: values and pure functions; any thread.
//
// The part of the core's configuration document that the stand-in honours:
// the log layout, a "tun" inbound (a pretend interface), "mixed" and "http"
// inbounds (HTTP proxies), the control interface of
// "experimental"."clash_api", the outbounds' tags and types, and the route
// rules it can evaluate without rule sets or DNS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mirakon::fakes::standin {

// A numeric loopback address and a port (0: the system picks one).
struct ListenAddress {
  std::string ip;  // "127.0.0.1", "::1", ...
  int port = 0;
};

struct ProxyUser {
  std::string username;
  std::string password;
};

struct ProxyInbound {
  std::string type;  // "mixed" or "http"
  std::string tag;
  ListenAddress listen;
  std::vector<ProxyUser> users;  // empty: no authentication
};

struct Controller {
  ListenAddress listen;
  std::string secret;  // empty: no authorization asked
};

struct Outbound {
  std::string type;  // "vless", "direct", "block", ...
  std::string tag;
  std::string server;  // "host:port" of a remote server, or ""
};

// One route rule reduced to what can be matched here. A rule that names any
// other condition (rule sets, ports, processes, ...) never matches.
struct RouteRule {
  bool evaluable = true;
  std::vector<std::string> inbound;
  bool has_ip_is_private = false;
  bool ip_is_private = false;
  std::vector<std::string> domain;
  std::vector<std::string> domain_suffix;
  std::string action;    // "route", "reject", or another (non-final) action
  std::string outbound;  // for "route"
};

struct CoreConfig {
  bool timestamp = false;
  std::string tun_tag;  // tag of the "tun" inbound; empty when there is none
  std::vector<ProxyInbound> proxies;
  bool has_controller = false;
  Controller controller;
  std::vector<Outbound> outbounds;
  std::vector<RouteRule> rules;
  std::string final_outbound;  // "route"."final", else the first outbound
};

// Decodes a configuration document. Errors read like the core's
// ("inbounds[1].listen_port: ..."); a listen address that is not loopback is
// refused, so a test machine never exposes this proxy to its network.
Result<CoreConfig> ParseConfig(std::string_view text);

// Reads and decodes the file; errors start with "read config at PATH: " or
// "decode config at PATH: ".
Result<CoreConfig> LoadConfig(const std::string& path);

// Where a connection goes.
struct Decision {
  std::string outbound;  // tag; empty when rejected
  std::string rule;      // "inbound=report-in => route(proxy)", or "final"
  bool reject = false;
};

// Walks the rules in order for a connection that came in on `inbound` to
// `host` (a name, or "") and `ip` (a numeric address, or "").
Decision Route(const CoreConfig& config, std::string_view inbound, std::string_view host, std::string_view ip);

// The outbound with `tag`, or nullptr.
const Outbound* FindOutbound(const CoreConfig& config, std::string_view tag);

// True for loopback, private, link-local and unique-local addresses, the set
// the core's "ip_is_private" matches.
bool IsPrivateIp(std::string_view ip);

// True for a numeric IPv4 or IPv6 address.
bool IsNumericIp(std::string_view ip);

// True for a numeric loopback address (127.0.0.0/8, ::1).
bool IsLoopbackIp(std::string_view ip);

}  // namespace mirakon::fakes::standin
