// Whatever the user saves as the bypass list: no crash, and every name comes
// back trimmed, without CR, not a comment, and only once.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "base/utf8.h"
#include "runner/bypass.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto names = mirakon::runner::ParseBypassText(text);
  std::set<std::string> seen;
  for (const auto& n : names) {
    if (n.empty() || n.front() == '#' || n.find('\r') != std::string::npos ||
        n.find('\n') != std::string::npos || mirakon::utf8::TrimSpace(n) != n || !seen.insert(n).second) {
      std::abort();
    }
  }
  return 0;
}
