/*
 * Checks Sha256Hex against fixed lowercase hex digests: the standard short examples, the
 * million-byte example, binary bytes, and input lengths on either side of the 64-byte block and of
 * the padding that follows the message.
 */
#include "base/sha256.h"

#include <string>

#include <gtest/gtest.h>

namespace mirakon {
namespace {

// Padding adds one 0x80 byte and an 8-byte length: 64 bytes fill one block, so all padding spills
// into a second; 119 + 1 + 8 = 128 fits two blocks, while 120 gives 129 and needs a third.
TEST(Sha256HexTest, KnownDigests) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, so the last case keeps its leading NUL byte in the
    // hashed length.
    std::string data;
    const char* digest;
  };
  // FIPS 180-4 examples, then lengths around the block and padding
  // boundaries (55 bytes still fit the length in one block, 56 do not).
  const Case kCases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"55 bytes", std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {"56 bytes", std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {"63 bytes", std::string(63, 'x'), "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
      {"64 bytes", std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
      {"65 bytes", std::string(65, 'x'), "9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9"},
      {"119 bytes", std::string(119, 'x'), "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
      {"120 bytes", std::string(120, 'x'), "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"NUL and high bytes", std::string("\0\xff\x80", 3),
       "f742b965f156c10374bc23aea96e3a8aff8facd6fc079defeaa30219ad86f211"},
  };
  // Each digest is checked under its case name, so a failure says which length broke.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sha256Hex(c.data), c.digest);
  }
}

}  // namespace
}  // namespace mirakon
