// Thread safety: pure functions; any thread.
//
// ASCII letter case, for names that are ASCII by definition (URL schemes, DNS
// names, header and member names). Bytes outside A-Z and a-z pass unchanged,
// so UTF-8 text survives.
#pragma once

#include <string>
#include <string_view>

namespace mirakon::ascii {

// Branch-free, so loops over whole lines vectorise.
constexpr char ToLower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return static_cast<char>(static_cast<unsigned>(u - 'A') < 26u ? u + ('a' - 'A') : u);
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
