#include "base/random.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace mirakon {
namespace {

TEST(SecureRandomBytesTest, FillsEveryChunkOfLongRequests) {
  // The source hands out at most 256 bytes a call: lengths around and past
  // that boundary must come back full, every chunk drawn.
  for (std::size_t n : {0u, 1u, 255u, 256u, 257u, 512u, 1000u}) {
    SCOPED_TRACE(n);
    const std::string a = SecureRandomBytes(n);
    const std::string b = SecureRandomBytes(n);
    ASSERT_EQ(a.size(), n);
    if (n < 16) continue;
    EXPECT_NE(a, b);
    // A chunk left unfilled stays zero; 16 zero bytes in a row by chance
    // is out of the question.
    for (std::size_t at = 0; at + 16 <= n; at += 16) {
      EXPECT_FALSE(std::all_of(a.begin() + at, a.begin() + at + 16, [](char c) { return c == 0; }))
          << "bytes " << at << " to " << at + 16;
    }
  }
}

}  // namespace
}  // namespace mirakon
