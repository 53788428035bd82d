#include "report/classify.h"

#include <string>

#include "base/ascii.h"

namespace mirakon::report {
namespace {

bool Has(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

// Lower-cases `line` into `out` with the same effect on the searched words
// as full Unicode lower-casing: ASCII letters fold, and so do the only two
// non-ASCII letters whose lower case is ASCII, U+0130 (to "i") and U+212A,
// the Kelvin sign (to "k"). Every other byte is copied; non-ASCII bytes can
// never be part of an ASCII search word, so their exact lower case does not
// matter. The first loop has no branches, so the compiler vectorises it; the
// second runs only for lines with non-ASCII bytes.
void LowerInto(std::string_view line, std::string& out) {
  const std::size_t n = line.size();
  out.resize(n);
  unsigned char high = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    high |= c;
    out[i] = ascii::ToLower(line[i]);
  }
  if ((high & 0x80) == 0) return;
  std::size_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == 0xC4 && i + 1 < n && static_cast<unsigned char>(out[i + 1]) == 0xB0) {
      out[w++] = 'i';
      ++i;
    } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(out[i + 1]) == 0x84 &&
               static_cast<unsigned char>(out[i + 2]) == 0xAA) {
      out[w++] = 'k';
      i += 2;
    } else {
      out[w++] = static_cast<char>(c);
    }
  }
  out.resize(w);
}

}  // namespace

bool IsErrorType(std::string_view type) {
  return type == kConnectFail || type == kRealityHandshakeFail || type == kRulesetLoadFail ||
         type == kRoutingFail || type == kCrash || type == kOther;
}

std::string_view Classify(std::string_view line) {
  // Reused per thread: the core's reader calls this for every line.
  thread_local std::string lower;
  LowerInto(line, lower);
  const std::string_view s = lower;

  if (!Has(s, "error") && !Has(s, "fatal") && !Has(s, "warn") && !Has(s, "panic")) return {};
  if (Has(s, "process dns packet: unexpected eof") || Has(s, "process dns packet: eof")) return {};
  if (Has(s, "panic:") || Has(s, "fatal error:")) return kCrash;
  if (Has(s, "reality verification failed") || (Has(s, "reality") && Has(s, "handshake"))) {
    return kRealityHandshakeFail;
  }
  if (Has(s, "rule-set") && (Has(s, "fetch") || Has(s, "initial") || Has(s, "load") ||
                             Has(s, "decode") || Has(s, "update"))) {
    return kRulesetLoadFail;
  }
  if ((Has(s, "dns: ") && (Has(s, "exchange failed") || Has(s, "lookup failed"))) ||
      Has(s, "router: ")) {
    return kRoutingFail;
  }
  if (Has(s, "outbound/vless[proxy]") &&
      (Has(s, "dial") || Has(s, "timeout") || Has(s, "refused") || Has(s, "unreachable") ||
       Has(s, "reset"))) {
    return kConnectFail;
  }
  return {};
}

}  // namespace mirakon::report
