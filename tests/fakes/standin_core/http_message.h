// Thread safety: values and pure functions; any thread.
//
// Just enough HTTP/1.x for a forwarding proxy and a small control interface:
// strict parsing of message heads with bounded sizes, absolute URLs, Basic
// credentials and the answers this program writes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirakon::fakes::standin {

// A head longer than this is refused (431), so a client cannot fill memory.
inline constexpr std::size_t kMaxHeadBytes = 32 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 100;

struct Header {
  std::string name;
  std::string value;
};

struct MessageHead {
  // Request: method, target, version. Response: version, status code text,
  // reason.
  std::string first;
  std::string second;
  std::string third;
  std::vector<Header> headers;

  // The value of the first header called `name` (any letter case).
  std::optional<std::string> Find(std::string_view name) const;
};

enum class HeadResult { kIncomplete, kComplete, kMalformed, kTooLarge };

// Looks for a whole request head at the start of `data`; lines end in CRLF
// (a bare LF is accepted). On kComplete fills `head` and sets `size` to the
// bytes the head took, its empty line included.
HeadResult ParseRequestHead(std::string_view data, MessageHead& head, std::size_t& size);
// The same for a response head; `head.second` is the three-digit status.
HeadResult ParseResponseHead(std::string_view data, MessageHead& head, std::size_t& size);

// An "http://host[:port]/path?query" target. Fragments are dropped; user
// information in the authority is refused.
struct HttpUrl {
  std::string host;  // without brackets for IPv6
  int port = 80;
  std::string path;  // "/..." with its query
};
std::optional<HttpUrl> ParseHttpUrl(std::string_view target);

// "host:port" (a CONNECT target); "[v6]:port" for IPv6.
std::optional<HttpUrl> ParseAuthority(std::string_view authority, int default_port);

// "host:port", with brackets around an IPv6 host.
std::string JoinHostPort(std::string_view host, int port);

// The Content-Length of a head: 0 when absent, nullopt when malformed or
// given twice with different values.
std::optional<std::uint64_t> ContentLength(const MessageHead& head);

// Decodes the standard base64 alphabet with padding; nullopt on bad input.
std::optional<std::string> DecodeBase64(std::string_view text);

// "user:password" from a "Basic ..." header value, or nullopt.
std::optional<std::pair<std::string, std::string>> BasicCredentials(std::string_view header_value);

// True when `a` and `b` are equal, in time that depends only on their
// lengths.
bool SameSecret(std::string_view a, std::string_view b);

// A whole answer with "Connection: close", a Content-Length and `extra`
// header lines (each ending in CRLF).
std::string SimpleResponse(int status, std::string_view content_type, std::string_view body,
                           std::string_view extra = {});

// The reason phrase this program writes for `status`.
const char* ReasonPhrase(int status);

}  // namespace mirakon::fakes::standin
