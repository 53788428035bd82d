#include "report/scrub.h"

#include <re2/re2.h>

#include "base/utf8.h"

namespace mirakon::report {
namespace {

constexpr std::size_t kMaxScrubbed = 4096;

struct Patterns {
  explicit Patterns(const RE2::Options& o)
      : uuid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}", o),
        key("(^|[^A-Za-z0-9_-])[A-Za-z0-9_-]{43}([^A-Za-z0-9_-]|$)", o),
        ipv4(R"(\b(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}\b)", o),
        ipv6(R"(\b([0-9a-fA-F]{1,4}):([0-9a-fA-F]{1,4}):[0-9a-fA-F:]{2,}\b)", o),
        clock(R"(^\d{1,2}:\d{2}:\d{2}$)", o),
        host(R"((connection (?:to|from) |lookup |exchange failed for |exchange )([A-Za-z0-9._-]+\.[A-Za-z]{2,}))",
             o),
        secret_kv(R"((?i)(password|passwd|token|secret|uuid|short_id|public_key|private_key)(["'=: ]+)[^\s"',}]+)",
                  o) {}

  const RE2 uuid;
  const RE2 key;
  const RE2 ipv4;
  const RE2 ipv6;
  const RE2 clock;
  const RE2 host;
  const RE2 secret_kv;
};

// Texts are matched as UTF-8. RE2 cannot match a byte that is not valid
// UTF-8 with anything, not even with a negated class, so in such a text a
// secret value after "password=" would only be masked up to its first bad
// byte. Texts with invalid bytes are therefore matched byte by byte (every
// pattern is ASCII), where a bad byte is one more character, as the report
// collectors' own tools read it.
const Patterns& Utf8Patterns() {
  static const Patterns* p = new Patterns(RE2::Options());
  return *p;
}

const Patterns& BytePatterns() {
  static const Patterns* p = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return new Patterns(o);
  }();
  return *p;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = s.find(from); hit != std::string::npos; hit = s.find(from, pos)) {
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  if (pos == 0) return;
  out.append(s, pos);
  s.swap(out);
}

// IPv6-like runs become "a:b::x", except clock times, which stay.
void MaskIPv6(std::string& s, const Patterns& p) {
  std::string out;
  std::size_t pos = 0;
  re2::StringPiece m[3];
  while (pos < s.size() && p.ipv6.Match(s, pos, s.size(), RE2::UNANCHORED, m, 3)) {
    const std::size_t start = static_cast<std::size_t>(m[0].data() - s.data());
    out.append(s, pos, start - pos);
    if (RE2::FullMatch(m[0], p.clock)) {
      out.append(m[0].data(), m[0].size());
    } else {
      out.append(m[1].data(), m[1].size());
      out.push_back(':');
      out.append(m[2].data(), m[2].size());
      out.append("::x");
    }
    pos = start + m[0].size();  // a match is never empty
  }
  if (pos == 0) return;
  out.append(s, pos);
  s.swap(out);
}

}  // namespace

std::string Scrub(std::string_view text, const std::vector<std::string>& secrets) {
  std::string s(text);
  for (const std::string& secret : secrets) {
    if (secret.size() > 3) ReplaceAll(s, secret, "<redacted>");
  }
  const Patterns& p = utf8::Valid(s) ? Utf8Patterns() : BytePatterns();
  // UUIDs and keys before the key/value rule; addresses before host names,
  // since a masked address no longer looks like a host.
  RE2::GlobalReplace(&s, p.uuid, "<uuid>");
  RE2::GlobalReplace(&s, p.key, "\\1<key>\\2");
  RE2::GlobalReplace(&s, p.secret_kv, "\\1\\2<redacted>");
  RE2::GlobalReplace(&s, p.ipv4, "\\1.\\2.x.x");
  MaskIPv6(s, p);
  RE2::GlobalReplace(&s, p.host, "\\1<host>");
  return TruncateUTF8(s, kMaxScrubbed);
}

std::string TruncateUTF8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // The longest valid prefix ends after the last whole, valid character that
  // fits; a bad byte or a character cut by `max` ends it.
  std::size_t end = 0;
  while (end < max) {
    std::size_t size = 0;
    const char32_t r = utf8::Decode(text, end, &size);
    if ((r == utf8::kRuneError && size == 1) || end + size > max) break;
    end += size;
  }
  return std::string(text.substr(0, end));
}

}  // namespace mirakon::report
