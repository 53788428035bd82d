// Thread safety: pure functions and values; any thread.
//
// The per-start configuration: every start of the core gets two fresh
// loopback ports and fresh credentials, and config.json is written anew with
// them. The Runner's Generate (start_config.cc) ties these pieces together.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "configgen/profile.h"

namespace mirakon::runner {

// Where the core of one start listens, and what it wants to be let in: the
// mixed inbound (`port`, Basic `user`/`pass`) and the control interface
// (`clash`, bearer `secret`). Each process's tasks keep their own copy, so a
// later start never changes what an older task talks to.
struct CoreEndpoints {
  int port = 0;
  std::string user;  // "r" and 12 lowercase hex digits
  std::string pass;  // 32 lowercase hex digits
  int clash = 0;
  std::string secret;  // 32 lowercase hex digits

  friend bool operator==(const CoreEndpoints&, const CoreEndpoints&) = default;
};

// What Generate gives the start that called it.
struct StartConfig {
  configgen::Profile profile;  // as checked by the generator
  CoreEndpoints endpoints;
  std::string digest;  // ConfigDigest of the bytes written to config.json
};

// The name the configuration gives the core's virtual interface (where the
// system lets it choose one); the network repair looks for it by this name.
inline constexpr std::string_view kTunName = "Mirakon";

// A loopback TCP port that was free a moment ago: the system picks it for a
// listener on 127.0.0.1:0, which is closed again. Nothing reserves it.
Result<int> FreePort();

// `n` bytes from the secure random source as 2n lowercase hex digits.
std::string RandHex(std::size_t n);

// Lowercase hex SHA-256 of `bytes`: the launcher's root side runs the core
// only on a configuration with this digest.
std::string ConfigDigest(std::string_view bytes);

}  // namespace mirakon::runner
