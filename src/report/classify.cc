#include "report/classify.h"

#include <string>

namespace mirakon::report {
namespace {

// Lower-cases `line` into `out` with the same effect on the searched words as
// full Unicode lower-casing: ASCII letters fold, and so do the only two
// non-ASCII letters whose lower case is ASCII, U+0130 (to "i") and U+212A,
// the Kelvin sign (to "k"). Every other byte is copied; non-ASCII bytes can
// never be part of an ASCII search word, so their exact lower case does not
// matter.
void LowerInto(std::string_view line, std::string& out) {
  out.resize(line.size());
  std::size_t w = 0;
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) {
      out[w++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else if (c == 0xC4 && i + 1 < n && static_cast<unsigned char>(line[i + 1]) == 0xB0) {
      out[w++] = 'i';
      ++i;
    } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(line[i + 1]) == 0x84 &&
               static_cast<unsigned char>(line[i + 2]) == 0xAA) {
      out[w++] = 'k';
      i += 2;
    } else {
      out[w++] = static_cast<char>(c);
    }
  }
  out.resize(w);
}

bool Has(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

// The level words open the gate. One pass that looks at each "e", "f", "w"
// and "p" costs about as much as searching for a single word.
bool HasLevelWord(std::string_view s) {
  const std::size_t n = s.size();
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    switch (s[i]) {
      case 'e':
        if (i + 5 <= n && s.compare(i, 5, "error") == 0) return true;
        break;
      case 'f':
        if (i + 5 <= n && s.compare(i, 5, "fatal") == 0) return true;
        break;
      case 'w':
        if (s.compare(i, 4, "warn") == 0) return true;
        break;
      case 'p':
        if (i + 5 <= n && s.compare(i, 5, "panic") == 0) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

bool IsErrorType(std::string_view type) {
  return type == kConnectFail || type == kRealityHandshakeFail || type == kRulesetLoadFail ||
         type == kRoutingFail || type == kCrash || type == kOther;
}

std::string_view Classify(std::string_view line) {
  thread_local std::string lower;
  LowerInto(line, lower);
  const std::string_view s = lower;

  if (!HasLevelWord(s)) return {};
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
