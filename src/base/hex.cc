/*
 * Encodes each byte as two lower-case hex digits, high nibble first, by lookup in a digit table.
 */
#include "base/hex.h"

namespace mirakon {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

}  // namespace mirakon
