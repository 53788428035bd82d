// Input: the text, then NUL-separated secrets. Scrub must stay within 4096
// bytes, keep valid UTF-8 valid, and leave no secret behind that it could
// not have put there itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "report/scrub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = in.find('\0');
  const std::string_view text = in.substr(0, nul);
  std::vector<std::string> secrets;
  if (nul != std::string_view::npos) {
    std::string_view rest = in.substr(nul + 1);
    for (;;) {
      const std::size_t next = rest.find('\0');
      secrets.emplace_back(rest.substr(0, next));
      if (next == std::string_view::npos) break;
      rest.remove_prefix(next + 1);
    }
  }
  const std::string out = mirakon::report::Scrub(text, secrets);
  if (out.size() > 4096) std::abort();
  // Secrets are replaced byte for byte, so only valid secrets keep a valid
  // text whole.
  bool valid_in = mirakon::utf8::Valid(text);
  for (const std::string& s : secrets) valid_in &= mirakon::utf8::Valid(s);
  if (valid_in && !mirakon::utf8::Valid(out)) std::abort();
  // The placeholders and masks are the only text Scrub adds; a secret of
  // letters and digits that is not part of them can never come back.
  constexpr std::string_view kAdded = "<redacted><uuid><key><host>::x.x.x";
  for (const std::string& s : secrets) {
    if (s.size() <= 3 || kAdded.find(s) != std::string_view::npos) continue;
    bool alnum = true;
    for (char c : s) alnum &= (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum && out.find(s) != std::string::npos) std::abort();
  }
  return 0;
}
