// Input: two bytes of limit, then the text. The result is a prefix within
// the limit; a text that is cut always comes out valid UTF-8, and the cut is
// as late as it can be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "report/scrub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t max = static_cast<std::size_t>(data[0]) << 8 | data[1];
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string out = mirakon::report::TruncateUTF8(text, max);
  if (text.substr(0, out.size()) != out) std::abort();
  if (text.size() <= max) {
    if (out.size() != text.size()) std::abort();
    return 0;
  }
  if (out.size() > max || !mirakon::utf8::Valid(out)) std::abort();
  // One more character would not fit or would not be valid.
  if (out.size() < max) {
    std::size_t n = 0;
    const char32_t r = mirakon::utf8::Decode(text, out.size(), &n);
    const bool bad = r == mirakon::utf8::kRuneError && n == 1;
    if (!bad && out.size() + n <= max) std::abort();
  }
  return 0;
}
