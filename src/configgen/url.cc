/*
 * Splits share-link text into the parts of a generic URL and decodes each part. ParseUrl cuts off
 * the fragment, then the scheme, the query and the authority, and whatever is left is the path.
 * Each piece goes through Unescape under a Mode, which sets which bytes may stand and whether "+"
 * means a space. If any piece fails, the whole text fails. ParseQuery and QueryValue then read the
 * raw query kept in Url.
 */
#include "configgen/url.h"

#include "base/ascii.h"

namespace mirakon::configgen {
namespace {

// Only kHost restricts which characters may stand, and only kQuery turns "+" into a space.
enum class Mode { kHost, kUserinfo, kPath, kQuery, kFragment };

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters that may stand unescaped in a host.
bool HostChar(unsigned char c) {
  if (c >= 0x80) return true;  // internationalised names pass through
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
    case '[': case ']': case '<': case '>': case '"':
      return true;
    default:
      return false;
  }
}

// "%" and "@" are allowed here; the escapes that "%" starts are checked afterwards by Unescape.
bool UserinfoChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
    case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case '%': case '@':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // An escape needs two hex digits after it, so "%4" at the end or "%G1" makes the whole piece
      // fail rather than pass through literally.
      if (i + 2 >= s.size() || Unhex(s[i + 1]) < 0 || Unhex(s[i + 2]) < 0) return std::nullopt;
      const int v = Unhex(s[i + 1]) * 16 + Unhex(s[i + 2]);
      // In a host only bytes of multi-byte characters (and "%25") may be
      // escaped; an escaped ASCII byte would smuggle syntax into the name.
      if (mode == Mode::kHost && v < 0x80 && s.substr(i, 3) != "%25") return std::nullopt;
      out.push_back(static_cast<char>(v));
      i += 2;
    } else if (c == '+' && mode == Mode::kQuery) {
      out.push_back(' ');
    } else {
      if (mode == Mode::kHost && !HostChar(static_cast<unsigned char>(c))) return std::nullopt;
      out.push_back(c);
    }
  }
  return out;
}

// Accepts an empty string, or ":" followed only by digits; ":" alone passes, and the number is not
// range-checked.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> ParseHost(std::string_view host) {
  // In a bracketed literal the port can only follow the last "]", so the colons inside "[::1]:443"
  // are not taken for a port separator.
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!ValidOptionalPort(host.substr(close + 1))) return std::nullopt;
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets, the text from the last colon on is the port, so "example.com:443" passes
    // and "example.com:abc" fails.
    if (!ValidOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return Unescape(host, Mode::kHost);
}

bool HasControl(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::optional<Url> ParseUrl(std::string_view text) {
  if (HasControl(text)) return std::nullopt;
  Url url;
  std::string_view rest = text;
  std::string_view fragment;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }

  // Scheme: a letter, then letters, digits, "+", "-" or "."; up to ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit, "+", "-" or "." in first place means there is no scheme, so "1x:y" keeps all its
      // text and ends up as the path.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      url.scheme = ascii::ToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }

  // The query is cut off before the authority is read, so in "//h?x@y" the "@" belongs to the
  // query and the host is "h".
  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view host_part = authority;
    // The last "@" separates user information from host, so "a@b@h" has user information "a@b",
    // which UserinfoChar allows.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      host_part = authority.substr(at + 1);
      for (char c : userinfo) {
        if (!UserinfoChar(static_cast<unsigned char>(c))) return std::nullopt;
      }
      std::string_view user = userinfo.substr(0, userinfo.find(':'));
      // The password after the first colon must decode, but it is not kept in Url.
      if (userinfo.find(':') != std::string_view::npos) {
        if (!Unescape(userinfo.substr(userinfo.find(':') + 1), Mode::kUserinfo)) {
          return std::nullopt;
        }
      }
      auto name = Unescape(user, Mode::kUserinfo);
      if (!name) return std::nullopt;
      // has_user tells an empty user name, as in "//@host", apart from having no user information
      // at all.
      url.has_user = true;
      url.username = std::move(*name);
    }
    auto host = ParseHost(host_part);
    if (!host) return std::nullopt;
    url.host = std::move(*host);
  }
  // Whatever is left is the path; it must decode even though links do not
  // use it.
  if (!Unescape(rest, Mode::kPath)) return std::nullopt;

  auto frag = Unescape(fragment, Mode::kFragment);
  if (!frag) return std::nullopt;
  url.fragment = std::move(*frag);
  return url;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs from "&&" and pairs holding ";" are dropped, and the loop goes on with the rest.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), Mode::kQuery);
    // A pair without "=" gives its key with an empty value, so "a=1&b" yields ("a","1") and
    // ("b","").
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                          Mode::kQuery);
    // A pair whose key or value has a bad escape is skipped; the rest of the query still parses.
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::optional<std::string> PercentDecode(std::string_view s) {
  // Fragment mode is plain percent-decoding: any character may stand, and "+" is kept as it is.
  return Unescape(s, Mode::kFragment);
}

std::string QueryValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                       std::string_view key) {
  for (const auto& [k, v] : pairs) {
    // The first match wins, so "sni=a&sni=b" yields "a"; a missing key and an empty value both
    // give "".
    if (k == key) return v;
  }
  return "";
}

}  // namespace mirakon::configgen
