/*
 * Decodes UTF-8 one rune at a time, and the other helpers build on that. Valid, TrimSpace and
 * ToValid step through text by the size Decode reports, and treat a kRuneError of size 1 as a
 * broken byte.
 */
#include "base/utf8.h"

namespace mirakon::utf8 {

char32_t Decode(std::string_view s, std::size_t i, std::size_t* size) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  *size = 1;
  if (b0 < 0x80) return b0;
  int n;
  char32_t r;
  char32_t min;
  // Lead bytes C0 and C1 are refused, since they can only start overlong two-byte forms. F5 and
  // above would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return kRuneError;
  }
  // A sequence cut off by the end of the text yields kRuneError with size 1, so callers move on by
  // one byte.
  if (i + n > s.size()) return kRuneError;
  for (int k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kRuneError;
    r = (r << 6) | (b & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and UTF-16 surrogates are refused. E.g. E0 80 80 decodes
  // to 0, which is below min 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kRuneError;
  *size = n;
  return r;
}

void Append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool Valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    // A real U+FFFD in the text decodes with size 3, so only n == 1 marks a broken byte.
    if (Decode(s, i, &n) == kRuneError && n == 1) return false;
    i += n;
  }
  return true;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n;
    char32_t r = Decode(s, begin, &n);
    if (!IsSpace(r)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last rune.
    std::size_t start = end - 1;
    // Backs up over at most three continuation bytes, the most a four-byte rune carries after its
    // lead.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t n;
    char32_t r = Decode(s, start, &n);
    // E.g. a trailing E2 80: Decode at E2 fails with size 1. Only the final 80 byte is then
    // judged, as kRuneError, which is not space.
    if (start + n != end) {
      // Not a well-formed rune ending here: the last byte stands alone.
      start = end - 1;
      r = kRuneError;
    }
    if (!IsSpace(r)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string ToValid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    char32_t r = Decode(s, i, &n);
    if (r == kRuneError && n == 1) {
      Append(out, kRuneError);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace mirakon::utf8
