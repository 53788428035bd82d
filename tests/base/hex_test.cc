/*
 * Checks that Hex writes two lower-case digits for every byte, bytes above 0x7f included:
 * "\xAB\xCD\xEF" gives "abcdef", and empty input gives empty output.
 */
#include "base/hex.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace mirakon {
namespace {

TEST(HexTest, TwoLowerCaseDigitsPerByte) {
  struct Case {
    std::string_view in;
    const char* out;
  };
  const Case kCases[] = {
      {"", ""},
      {std::string_view("\0", 1), "00"},
      {"\x01\x7f\x80\xff", "017f80ff"},
      {"Wi-Fi", "57692d4669"},
      {"\xAB\xCD\xEF", "abcdef"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Hex(c.in), c.out);
  }
}

}  // namespace
}  // namespace mirakon
