/*
 * Pins the behaviour of Scrub and TruncateUTF8 with table-driven cases. Scrub takes a log text and
 * a list of secrets the caller knows, and returns the text with those secrets, UUIDs, 43-character
 * keys, values after key words, IP addresses and looked-up host names replaced by markers. It sees
 * through percent escapes, letter case and invalid bytes while doing so. A second test fixes the
 * 4096-byte output cap, which Scrub applies on whole UTF-8 characters, and the last table shows
 * where TruncateUTF8 cuts.
 */
#include "report/scrub.h"

#include <string>

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace mirakon::report {
namespace {

// Two different 43-character strings. The cases show that a run of exactly this length, bounded by
// other characters or the text's ends, becomes <key>, that a 44th character leaves the whole run
// alone, and that adjacent keys are masked one by one.
const std::string kKey = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc";   // 43 characters
const std::string kKey2 = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA";  // 43 characters

TEST(ScrubTest, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  };
  const Case kCases[] = {
      {"3-byte secret stays", "id abc and abc", {"abc"}, "id abc and abc"},
      {"4-byte secret goes everywhere", "id abcd and abcdabcd", {"abcd"},
       "id <redacted> and <redacted><redacted>"},
      {"secret in any letter case", "ABCD abcd aBcD", {"abcd"},
       "<redacted> <redacted> <redacted>"},
      {"short id in capitals", "sid=0123ABCDEF", {"0123abcdef"}, "sid=<redacted>"},
      {"uuid secret with escaped hyphens", "id=1b4e28ba%2D2fa1%2d11d2%2D883f%2D0016d3cca427&x",
       {"1b4e28ba-2fa1-11d2-883f-0016d3cca427"}, "id=<redacted>&x"},
      {"secret with escaped punctuation", "pass=a%2Bb%2Fc%3D%3D ok", {"a+b/c=="},
       "pass=<redacted> ok"},
      {"secret holding an escape of its own", "x 50%41BC 50abc", {"50%41BC"},
       "x <redacted> <redacted>"},
      {"escaped secret that decodes to broken UTF-8", "中abcd %B8%ADabcd", {"%B8%ADabcd"},
       "中abcd <redacted>"},
      {"percent that is no escape", "a 50%OFF! b", {"50%off!"}, "a <redacted> b"},
      {"secret right after an escape", "%E2ROR op %e22ror", {"2ROR"},
       "%E<redacted> op %e2<redacted>"},
      {"secret after a bad byte, in capitals", "x\xffSECRETVAL", {"secretval"},
       "x\xff<redacted>"},
      {"secrets in the given order", "xyzw-long", {"xyzw-long", "xyzw"}, "<redacted>"},
      {"uuid", "user 1b4e28ba-2fa1-11d2-883f-0016d3cca427 left",
       {}, "user <uuid> left"},
      {"uuid with escaped hyphens", "vless://1b4e28ba%2d2fa1%2D11d2%2D883f%2D0016d3cca427@h",
       {}, "vless://<uuid>@h"},
      {"uuid after uuid= is masked as a value too",
       "uuid=1b4e28ba-2fa1-11d2-883f-0016d3cca427 ok", {}, "uuid=<redacted> ok"},
      {"key keeps its bounding characters", "pbk=" + kKey + "&sid=1", {},
       "pbk=<key>&sid=1"},
      {"key at both ends", kKey, {}, "<key>"},
      {"44 characters are no key", kKey + "A", {}, kKey + "A"},
      {"key right after another", kKey + "," + kKey2, {}, "<key>,<key>"},
      {"four keys in a row", kKey + "," + kKey2 + "," + kKey + " " + kKey2, {},
       "<key>,<key>,<key> <key>"},
      {"key after an escaped equals sign", "pbk%3D" + kKey + "%26sid=1", {},
       "pbk%3D<key>%26sid=1"},
      {"44 characters after an escape are no key", "pbk%3D" + kKey + "A", {},
       "pbk%3D" + kKey + "A"},
      {"key before and after a bad byte", kKey + "\xff" + kKey2, {}, "<key>\xff<key>"},
      {"key word keeps its case and separator", "PassWord: \"hunter2\", next",
       {}, "PassWord: \"<redacted>\", next"},
      {"value ends at brace", "{token=abc123}", {}, "{token=<redacted>}"},
      {"value after an escaped separator", "password%3Dhunter2%26next=1 rest", {},
       "password%3D<redacted> rest"},
      {"value after escaped quote and colon", "%22token%22%3A%22abc%22", {},
       "%22token%22%3A%22<redacted>"},
      {"short_id and public_key", "short_id='0123abcd' public_key = xyz", {},
       "short_id='<redacted>' public_key = <redacted>"},
      {"ipv4 with port", "dial 10.1.2.3:443 failed", {}, "dial 10.1.x.x:443 failed"},
      {"three-part version stays", "core 1.14.3 started", {}, "core 1.14.3 started"},
      {"clock time stays", "at 12:34:56 it broke", {}, "at 12:34:56 it broke"},
      {"ipv6-like", "from fe80:0:0:0:1 on", {}, "from fe80:0::x on"},
      {"full ipv6", "[2001:db8:85a3::8a2e:370:7334]:443", {}, "[2001:db8::x]:443"},
      {"lookup host", "lookup www.example.com: no such host", {},
       "lookup <host>: no such host"},
      {"connection to host", "connection to api.example.org failed", {},
       "connection to <host> failed"},
      {"exchange failed for host", "exchange failed for cdn.example.net. IN A", {},
       "exchange failed for <host>. IN A"},
      {"one-letter top label stays", "lookup host.x", {}, "lookup host.x"},
      {"masked address is no host", "connection to 192.168.1.10 refused", {},
       "connection to 192.168.x.x refused"},
      {"chinese untouched", "连接失败：超时", {}, "连接失败：超时"},
      {"value after bad byte still masked", "password=ab\xff" "cd rest", {},
       "password=<redacted> rest"},
  };
  // SCOPED_TRACE adds the case name to any failure, since one loop checks every row.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Scrub(c.text, c.secrets), c.want);
  }
}

// 5000 bytes of a three-byte character would be cut at 4096 = 3 × 1365 + 1, so dropping the
// partial character leaves 1365 × 3 = 4095 bytes, while plain ASCII keeps the full 4096.
TEST(ScrubTest, LimitsToWholeCharactersWithin4096Bytes) {
  std::string chinese;
  while (chinese.size() < 5000) chinese += "中";
  const std::string out = Scrub(chinese, {});
  EXPECT_EQ(out.size(), 4095u);
  EXPECT_TRUE(utf8::Valid(out));
  EXPECT_EQ(Scrub(std::string(5000, 'a'), {}).size(), 4096u);
}

// Text that fits is returned as is, even if invalid. Otherwise the cut lands at max bytes and then
// moves back before any partial or invalid sequence: "a中b" with max 3 keeps only "a" because the
// cut falls inside the three-byte character, and an encoded surrogate counts as invalid.
TEST(TruncateUTF8Test, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string want;
  };
  const Case kCases[] = {
      {"zero", "abc", 0, ""},
      {"fits", "abc", 3, "abc"},
      {"fits though invalid", "a\xff", 2, "a\xff"},
      {"ascii cut", "abcdef", 4, "abcd"},
      {"cut inside a character", "a中b", 3, "a"},
      {"cut after a character", "a中b", 4, "a中"},
      {"bad byte before the cut", "ab\xff" "cdef", 5, "ab"},
      {"bad byte first", "\xff" "abc", 2, ""},
      {"surrogate is invalid", "a\xed\xa0\x80" "bcd", 4, "a"},
      {"real U+FFFD is valid", "\xef\xbf\xbd" "abc", 4, "\xef\xbf\xbd" "a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TruncateUTF8(c.text, c.max), c.want);
  }
}

}  // namespace
}  // namespace mirakon::report
