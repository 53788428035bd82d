// Thread safety: pure functions; any thread.
//
// Small UTF-8 helpers that follow the rules Go programs use, so texts we share
// with the core and the collectors are read the same way on both sides.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirakon::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes one rune at s[i]. Sets *size to the bytes consumed (1 for an invalid
// byte, which yields kRuneError). REQUIRES: i < s.size().
char32_t Decode(std::string_view s, std::size_t i, std::size_t* size);

void Append(std::string& out, char32_t r);

bool Valid(std::string_view s);

// Unicode white space as Go's unicode.IsSpace sees it.
bool IsSpace(char32_t r);

// Trims Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);

// Replaces each invalid byte with U+FFFD.
std::string ToValid(std::string_view s);

}  // namespace mirakon::utf8
