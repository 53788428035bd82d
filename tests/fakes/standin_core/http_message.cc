#include "http_message.h"

#include <fmt/format.h>

namespace mirakon::fakes::standin {
namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool IsControl(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Splits off the lines of a head. Leading empty lines are skipped, as
// servers are asked to do.
HeadResult SplitLines(std::string_view data, std::vector<std::string_view>& lines, std::size_t& size) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = data.find('\n', pos);
    if (nl == std::string_view::npos) {
      // Without another line end the head is unfinished, unless the buffered data already exceeds
      // the limit: 32769 bytes with no newline give kTooLarge.
      return data.size() > kMaxHeadBytes ? HeadResult::kTooLarge : HeadResult::kIncomplete;
    }
    // The limit counts from the start of data, leading empty lines included, so a head ending past
    // kMaxHeadBytes is refused even when every line is short.
    if (nl + 1 > kMaxHeadBytes) return HeadResult::kTooLarge;
    std::string_view line = data.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    if (line.empty()) {
      // An empty line before any other line is skipped; the first empty line after one ends the
      // head, and size counts every byte up to and including it.
      if (lines.empty()) continue;
      size = pos;
      return HeadResult::kComplete;
    }
    // lines also holds the start line, so at most kMaxHeaderCount header lines fit; the next one
    // finds size 101 and is refused.
    if (lines.size() > kMaxHeaderCount) return HeadResult::kTooLarge;
    lines.push_back(line);
  }
}

bool ParseHeaders(const std::vector<std::string_view>& lines, MessageHead& head) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return false;  // also folded lines
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (char c : value) {
      if (IsControl(c) && c != '\t') return false;
    }
    head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return true;
}

HeadResult ParseHead(std::string_view data, MessageHead& head, std::size_t& size, bool request) {
  std::vector<std::string_view> lines;
  HeadResult r = SplitLines(data, lines, size);
  if (r != HeadResult::kComplete) return r;
  // head is reset only once a whole head is found, so on kIncomplete or kTooLarge the caller's
  // head is left as it was; on kMalformed it may be partly filled.
  head = MessageHead();
  std::string_view start = lines[0];
  std::size_t sp1 = start.find(' ');
  if (sp1 == std::string_view::npos) return HeadResult::kMalformed;
  std::size_t sp2 = start.find(' ', sp1 + 1);
  std::string_view a = start.substr(0, sp1);
  // With one space the second part runs to the line end and the third is empty: "GET /" gives "/"
  // and "", which fails the version check below.
  std::string_view b = start.substr(sp1 + 1, sp2 == std::string_view::npos ? sp2 : sp2 - sp1 - 1);
  std::string_view c = sp2 == std::string_view::npos ? std::string_view() : start.substr(sp2 + 1);
  if (request) {
    if (!IsToken(a) || b.empty() || (c != "HTTP/1.1" && c != "HTTP/1.0")) return HeadResult::kMalformed;
    for (char ch : b) {
      if (IsControl(ch) || ch == ' ') return HeadResult::kMalformed;
    }
  } else {
    if ((a != "HTTP/1.1" && a != "HTTP/1.0") || b.size() != 3) return HeadResult::kMalformed;
    for (char ch : b) {
      if (ch < '0' || ch > '9') return HeadResult::kMalformed;
    }
    for (char ch : c) {
      if (IsControl(ch) && ch != '\t') return HeadResult::kMalformed;
    }
  }
  head.first = std::string(a);
  head.second = std::string(b);
  head.third = std::string(c);
  return ParseHeaders(lines, head) ? HeadResult::kComplete : HeadResult::kMalformed;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

std::optional<std::string> MessageHead::Find(std::string_view name) const {
  for (const auto& h : headers) {
    if (SameName(h.name, name)) return h.value;
  }
  return std::nullopt;
}

HeadResult ParseRequestHead(std::string_view data, MessageHead& head, std::size_t& size) {
  return ParseHead(data, head, size, true);
}

HeadResult ParseResponseHead(std::string_view data, MessageHead& head, std::size_t& size) {
  return ParseHead(data, head, size, false);
}

std::optional<HttpUrl> ParseAuthority(std::string_view authority, int default_port) {
  HttpUrl url;
  std::string_view host;
  std::string_view port;
  // A bracketed host may hold only hex digits, colons and dots, and anything after "]" must be
  // ":port"; "[]" leaves an empty host, refused below.
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
    for (char c : host) {
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return std::nullopt;
    }
  } else {
    // Only the first colon splits host from port, so "a.test:1:2" leaves port "1:2", which fails
    // the digit check.
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    for (char c : host) {
      if (!IsHostChar(c)) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  url.host = std::string(host);
  url.port = default_port;
  if (!port.empty()) {
    // Five digits at most keep value below 100000, so the int cannot overflow before the 1 to
    // 65535 range check.
    if (port.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    url.port = value;
  }
  return url;
}

std::optional<HttpUrl> ParseHttpUrl(std::string_view target) {
  constexpr std::string_view kScheme = "http://";
  if (target.size() < kScheme.size() || !SameName(target.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  std::string_view rest = target.substr(kScheme.size());
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  auto url = ParseAuthority(authority, 80);
  if (!url) return std::nullopt;
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  path = path.substr(0, path.find('#'));
  url->path = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  return url;
}

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::optional<std::uint64_t> ContentLength(const MessageHead& head) {
  std::optional<std::uint64_t> found;
  for (const auto& h : head.headers) {
    if (!SameName(h.name, "Content-Length")) continue;
    // At most 18 digits keep v below 10^18, well inside uint64, so the sum cannot wrap; signs,
    // blanks and empty values are refused.
    if (h.value.empty() || h.value.size() > 18) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : h.value) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (found && *found != v) return std::nullopt;
    found = v;
  }
  return found.value_or(0);
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Up to two "=" are stripped only when the length is a multiple of four, so unpadded input is
  // accepted too.
  if (text.size() % 4 == 0) {
    for (int i = 0; i < 2 && !text.empty() && text.back() == '='; ++i) text.remove_suffix(1);
  }
  // One leftover character carries only 6 bits, too few for a byte; two or three leftovers give
  // one or two bytes.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    // Each character adds 6 bits and a byte is taken whenever 8 are held, so four characters give
    // three bytes. Fewer than 8 bits left at the end are dropped, and only the low bits of acc are
    // read.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> BasicCredentials(std::string_view header_value) {
  std::size_t sp = header_value.find(' ');
  if (sp == std::string_view::npos || !SameName(header_value.substr(0, sp), "Basic")) return std::nullopt;
  std::string_view encoded = header_value.substr(sp + 1);
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  auto decoded = DecodeBase64(encoded);
  if (!decoded) return std::nullopt;
  // The split is at the first colon, so the password may itself hold colons; either part may be
  // empty.
  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string SimpleResponse(int status, std::string_view content_type, std::string_view body,
                           std::string_view extra) {
  // The head is written in a fixed order: status line, Content-Type only when given, the caller's
  // extra lines, then Content-Length, Connection: close, the empty line and the body.
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, ReasonPhrase(status));
  if (!content_type.empty()) out += fmt::format("Content-Type: {}\r\n", content_type);
  out += extra;
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
  out += body;
  return out;
}

}  // namespace mirakon::fakes::standin
