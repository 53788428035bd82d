/*
 * Parses an absolute http or https URL into a PlainUrl with lower-cased scheme and host, a numeric
 * port and a request target. It rejects user info, spaces, control bytes and host characters
 * outside a fixed set. It also turns a PlainUrl back into authority, absolute and origin strings.
 * ResolveLocation builds a redirect target from a base PlainUrl and a Location value, and returns
 * it as a string without parsing it.
 */
#include "net/plain_http_url.h"

#include <fmt/format.h>

#include "base/ascii.h"

namespace mirakon::net {
namespace {

bool Printable(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Space (0x20), every byte below it and DEL are refused; bytes from 0x80 up, as in UTF-8,
    // pass.
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

std::string PlainUrl::Authority() const {
  // A host holding a colon is an IPv6 literal and gets its brackets back; the default port is left
  // out, so http on 8080 gives "a:8080" but on 80 just "a".
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port == DefaultPort(scheme) ? h : fmt::format("{}:{}", h, port);
}

std::string PlainUrl::Absolute() const {
  return fmt::format("{}://{}{}", scheme, Authority(), target);
}

std::string PlainUrl::Origin() const {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return fmt::format("{}://{}:{}", scheme, h, port);
}

std::optional<PlainUrl> ParsePlainUrl(std::string_view url) {
  if (!Printable(url)) return std::nullopt;
  PlainUrl out;
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  out.scheme = ascii::ToLower(url.substr(0, sep));
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  url.remove_prefix(sep + 3);
  // The authority ends at the first /, ? or #; rest keeps that delimiter, or is empty when there
  // is none.
  const std::size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:8080" the host becomes "::1" and port "8080"; anything but ":port" after the
    // bracket is rejected.
    out.host = ascii::ToLower(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
    if (out.host.empty() || out.host.find_first_not_of("0123456789abcdef:.") != std::string::npos) {
      return std::nullopt;
    }
  } else {
    const std::size_t colon = authority.find(':');
    out.host = ascii::ToLower(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (out.host.empty() || out.host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-._") !=
                                std::string::npos) {
      return std::nullopt;
    }
  }
  out.port = DefaultPort(out.scheme);
  if (!port.empty()) {
    // Five digits at most keeps stoi within int range; "0" and "99999" then fail the range check.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    out.port = std::stoi(std::string(port));
    if (out.port < 1 || out.port > 65535) return std::nullopt;
  }
  rest = rest.substr(0, rest.find('#'));
  // The fragment is dropped; an empty rest becomes "/" and "?q" becomes "/?q".
  out.target = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
  return out;
}

std::optional<std::string> ResolveLocation(const PlainUrl& base, std::string_view location) {
  if (location.empty() || !Printable(location)) return std::nullopt;
  const std::size_t colon = location.find(':');
  const std::size_t slash = location.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    return std::string(location);  // absolute, any scheme: the caller judges it
  }
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
  std::string origin = fmt::format("{}://{}", base.scheme, base.Authority());
  if (location.front() == '/') return origin + std::string(location);
  if (location.front() == '?') {
    // A query-only location keeps the base path and replaces its query.
    return origin + base.target.substr(0, base.target.find('?')) + std::string(location);
  }
  // A relative path replaces the last segment of the base's path.
  std::string path = base.target.substr(0, base.target.find('?'));
  // With base target "/a/b?q" and location "c" the path becomes "/a/" and the result ends in
  // "/a/c".
  path.erase(path.rfind('/') + 1);
  return origin + path + std::string(location);
}

}  // namespace mirakon::net
