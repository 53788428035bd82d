#include "report/scrub.h"

#include <string>

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace mirakon::report {
namespace {

const std::string kKey = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc";  // 43 characters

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
      {"secret compared case-sensitively", "ABCD abcd", {"abcd"}, "ABCD <redacted>"},
      {"secrets in the given order", "xyzw-long", {"xyzw-long", "xyzw"}, "<redacted>"},
      {"uuid", "user 1b4e28ba-2fa1-11d2-883f-0016d3cca427 left",
       {}, "user <uuid> left"},
      {"uuid after uuid= is masked as a value too",
       "uuid=1b4e28ba-2fa1-11d2-883f-0016d3cca427 ok", {}, "uuid=<redacted> ok"},
      {"key keeps its bounding characters", "pbk=" + kKey + "&sid=1", {},
       "pbk=<key>&sid=1"},
      {"key at both ends", kKey, {}, "<key>"},
      {"44 characters are no key", kKey + "A", {}, kKey + "A"},
      {"key word keeps its case and separator", "PassWord: \"hunter2\", next",
       {}, "PassWord: \"<redacted>\", next"},
      {"value ends at brace", "{token=abc123}", {}, "{token=<redacted>}"},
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
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Scrub(c.text, c.secrets), c.want);
  }
}

TEST(ScrubTest, LimitsToWholeCharactersWithin4096Bytes) {
  std::string chinese;
  while (chinese.size() < 5000) chinese += "中";
  const std::string out = Scrub(chinese, {});
  EXPECT_EQ(out.size(), 4095u);
  EXPECT_TRUE(utf8::Valid(out));
  EXPECT_EQ(Scrub(std::string(5000, 'a'), {}).size(), 4096u);
}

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
