/*
 * Checks TrimSpace on Unicode and malformed input, and Valid and ToValid on well-formed and
 * ill-formed UTF-8.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace mirakon::utf8 {
namespace {

TEST(Utf8Test, TrimSpaceHandlesUnicodeSpaceAndBrokenBytes) {
  EXPECT_EQ(TrimSpace(" \t\u3000vless://x\r\n\u00a0"), "vless://x");
  EXPECT_EQ(TrimSpace("   "), "");
  // An invalid byte is not space, so trimming stops at it and keeps it.
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(TrimSpace(" a\xe3\x80"), "a\xe3\x80");  // cut rune is not space
}

TEST(Utf8Test, ValidityAndRepair) {
  EXPECT_TRUE(Valid("中文 emoji 😀"));
  EXPECT_FALSE(Valid("\xc0\x80"));       // overlong
  EXPECT_FALSE(Valid("\xed\xa0\x80"));   // surrogate
  EXPECT_FALSE(Valid("\xf4\x90\x80\x80"));  // above U+10FFFF
  // The stray byte becomes the three-byte UTF-8 encoding of U+FFFD.
  EXPECT_EQ(ToValid("a\xffz"), "a\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace mirakon::utf8
