/*
 * Makes a random UUID: 16 random bytes with the version and variant bits set, printed as grouped
 * hex.
 */
#include "report/install_id.h"

#include "base/hex.h"
#include "base/random.h"

namespace mirakon::report {

std::string NewInstallID() {
  std::string b = SecureRandomBytes(16);
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string hex = Hex(b);
  // The 32 hex digits split 8-4-4-4-12 with hyphens, giving 36 characters.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace mirakon::report
