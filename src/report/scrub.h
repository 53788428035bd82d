// Thread safety: pure functions; any thread. The patterns are compiled once
// per process and shared read-only.
//
// Everything that leaves the machine in an error report passes through here
// first: the profile's secrets, UUIDs, keys, secret-bearing key/value pairs,
// IP addresses and host names are masked, and texts are cut to size without
// breaking a UTF-8 character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirakon::report {

// The cleaned text, at most 4096 bytes. Secrets of 3 bytes or fewer are not
// masked (too short to tell apart from ordinary text); longer ones are
// replaced by "<redacted>" wherever they occur, in any ASCII letter case and
// with any of their bytes written as percent escapes (%2D for '-'). UUIDs
// become "<uuid>" (also with %2D for their hyphens), 43-character keys
// "<key>" (also right after another key, or after an escape such as %3D),
// values after a secret-bearing key word "<redacted>" (also after an escaped
// separator such as %3D), IPv4 addresses keep their first two numbers,
// IPv6-like ones their first two groups, and host names after a network
// verb become "<host>". Texts that are not valid UTF-8 are matched byte by
// byte.
std::string Scrub(std::string_view text, const std::vector<std::string>& secrets);

// `text` when it is at most `max` bytes long (valid UTF-8 or not); otherwise
// its longest prefix of at most `max` bytes that is valid UTF-8 as a whole.
std::string TruncateUTF8(std::string_view text, std::size_t max);

}  // namespace mirakon::report
