// Thread safety: Profile is a plain value; the parsers and Validate keep no
// state of their own and may run on any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mirakon::configgen {

// The one connection profile: a VLESS server over TCP with REALITY TLS.
struct Profile {
  std::string name;
  std::string server;
  std::int64_t server_port = 0;
  std::string uuid;
  std::string server_name;
  std::string public_key;
  std::string short_id;
  std::string flow;
  std::string fingerprint;

  // Checks the fields in order and stops at the first broken rule. On the way
  // it defaults the port to 443, normalises server_name and sets flow and
  // fingerprint. Errors wrap ErrInvalidProfile().
  Status Validate();

  // Values that error reports must hide: uuid, public_key, short_id, each
  // only when it is at least 4 bytes long.
  std::vector<std::string> Secrets() const;

  // The profile.json form: members in field order, "name", "flow" and
  // "fingerprint" left out when empty, two-space indent, no final line end.
  std::string ToJson() const;

  bool operator==(const Profile&) const = default;
};

// An IP address as a profile's server may be written: dotted IPv4 without
// leading zeros, or any RFC 4291 text form of IPv6, without brackets or zone.
bool IsIPAddress(const std::string& s);

// The error every profile error wraps; its text is "invalid profile".
const Error& ErrInvalidProfile();

// "invalid profile: <message>", wrapping ErrInvalidProfile().
Error Invalid(std::string message);

// Parse results: a profile that fails Validate comes back as the error only;
// callers never see a half-checked profile.
Result<Profile> ParseAny(std::string_view text);
Result<Profile> ParseVLESS(std::string_view link);
Result<Profile> ParseJSONProfile(std::string_view data);

}  // namespace mirakon::configgen
