/*
 * Quotes strings for display in two styles. One is a Go-style double-quoted literal that escapes
 * broken UTF-8 bytes, the usual control characters and the runes IsPrint rejects. The other is a
 * POSIX shell single-quoted word. GoQuote decodes one rune at a time and picks an escape by rune
 * value.
 */
#include "base/quote.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace mirakon {
namespace {

// Runes Go's unicode.IsPrint rejects that a profile name or server name may
// realistically carry: separators other than the ASCII space, format
// characters, private use and non-characters.
bool IsPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return false;
  if (r == 0xAD) return false;                      // soft hyphen (Cf)
  if (r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200F)) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r >= 0xD800 && r <= 0xF8FF) return false;     // surrogates, private use
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  // Matches the last two code points of every plane: U+FFFE, U+FFFF, U+1FFFE and so on.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;   // tags
  if (r >= 0xF0000) return false;
  return true;
}

}  // namespace

std::string GoQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    char32_t r = utf8::Decode(s, i, &n);
    // A rune error of width one marks an undecodable byte. It is printed as \xNN and the scan
    // moves one byte on.
    if (r == utf8::kRuneError && n == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += n;
      continue;
    }
    i += n;
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrint(r)) {
      utf8::Append(out, r);
    } else if (r < 0x20 || r == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
    }
  }
  out.push_back('"');
  return out;
}

std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Each single quote closes the quoted run, adds an escaped quote and reopens the run, so
      // it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace mirakon
