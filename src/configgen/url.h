// Thread safety: pure functions; any thread.
//
// Generic URL syntax (scheme://userinfo@host:port/path?query#fragment) read
// the way the share links' producers read it, so a link that works in other
// clients imports here too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirakon::configgen {

struct Url {
  std::string scheme;  // lower case
  bool has_user = false;
  std::string username;  // percent-decoded
  std::string host;      // percent-decoded, port still attached
  std::string raw_query;
  std::string fragment;  // percent-decoded once
};

// nullopt when the text is not a URL: control characters, a malformed
// percent-escape outside the query, a port that is not made of digits, a
// character that cannot stand in a host or in user information.
std::optional<Url> ParseUrl(std::string_view text);

// Form-encoded pairs in order; pairs that do not decode (or carry ';') are
// skipped. "+" reads as a space.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

// `s` with every "%XX" replaced by its byte ("+" stays); nullopt when a "%"
// is not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view s);

// First value of `key`, or "" when absent.
std::string QueryValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                       std::string_view key);

}  // namespace mirakon::configgen
