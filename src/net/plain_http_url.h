// Thread safety: plain functions on values; any thread.
//
// The parts of an absolute http:// URL that a plain HTTP/1.1 exchange needs,
// and the resolution of a redirect's Location against it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirakon::net {

struct PlainUrl {
  std::string scheme;  // lower case: "http" (or "https" for a redirect target)
  std::string host;    // lower case; an IPv6 literal without its brackets
  int port = 0;        // the scheme's default when the URL names none
  std::string target;  // path and query, "/" at least; never a fragment

  // "host:port" as a Host header or a proxy's request line names it.
  std::string Authority() const;
  // scheme://authority/target, the form a proxy is asked for.
  std::string Absolute() const;
  // scheme://host:port, for comparing origins.
  std::string Origin() const;
};

// Parses an absolute http:// or https:// URL without user info; nullopt for
// anything else, and for bytes a request line must not carry (controls,
// spaces).
std::optional<PlainUrl> ParsePlainUrl(std::string_view url);

// The URL a Location value leads to from `base`: absolute, scheme-relative
// or a path; nullopt when it cannot be used.
std::optional<std::string> ResolveLocation(const PlainUrl& base, std::string_view location);

}  // namespace mirakon::net
