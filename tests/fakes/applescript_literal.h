// Thread safety: a pure function; any thread.
//
// Reads AppleScript string literals back the way the script runner does, so
// tests can check that a text survives quoting whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirakon::fakes {

// The literal at the start of `s`, unescaped; nullopt when it is malformed
// (no opening or closing quote, an escape the script runner does not know).
// `rest` gets what follows the closing quote.
inline std::optional<std::string> ReadAppleScriptLiteral(std::string_view s, std::string_view* rest) {
  if (s.empty() || s[0] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      *rest = s.substr(i + 1);
      return out;
    }
    if (c == '\\') {
      if (++i == s.size()) return std::nullopt;
      switch (s[i]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
      }
      continue;
    }
    out += c;
  }
  return std::nullopt;
}

}  // namespace mirakon::fakes
