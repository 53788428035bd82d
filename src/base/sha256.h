// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace mirakon {

// The SHA-256 digest (FIPS 180-4) of `data` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

}  // namespace mirakon
