// Thread safety: pure functions; any thread.
//
// ASCII letter case, for names that are ASCII by definition (URL schemes, DNS
// names, header and member names). Bytes outside A-Z and a-z pass unchanged,
// so UTF-8 text survives.
#pragma once

#include <string>
#include <string_view>

namespace mirakon::ascii {

constexpr char ToLower(char c) {
  return static_cast<unsigned>(c - 'A') < 26u ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

}  // namespace mirakon::ascii
