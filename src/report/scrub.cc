#include "report/scrub.h"

#include <optional>

#include <re2/re2.h>

#include "base/utf8.h"

namespace mirakon::report {
namespace {

constexpr std::size_t kMaxScrubbed = 4096;

constexpr std::size_t kKeyLength = 43;  // a 32-byte value in unpadded base64url

// Texts reach reports from URLs and query strings too, where a hyphen, an
// equals sign, a colon, a quote or a space may be written as a percent escape
// (%2D, %3D, %3A, %22, %27, %20). The UUID's hyphens and the key/value
// separators accept those escapes.
struct Patterns {
  explicit Patterns(const RE2::Options& o)
      : uuid("[0-9a-fA-F]{8}(?:-|%2[dD])[0-9a-fA-F]{4}(?:-|%2[dD])[0-9a-fA-F]{4}(?:-|%2[dD])"
             "[0-9a-fA-F]{4}(?:-|%2[dD])[0-9a-fA-F]{12}",
             o),
        ipv4(R"(\b(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}\b)", o),
        ipv6(R"(\b([0-9a-fA-F]{1,4}):([0-9a-fA-F]{1,4}):[0-9a-fA-F:]{2,}\b)", o),
        clock(R"(^\d{1,2}:\d{2}:\d{2}$)", o),
        host(R"((connection (?:to|from) |lookup |exchange failed for |exchange )([A-Za-z0-9._-]+\.[A-Za-z]{2,}))",
             o),
        secret_kv(R"((?i)(password|passwd|token|secret|uuid|short_id|public_key|private_key))"
                  R"(((?:["'=: ]|%3[ad]|%2[027])+)[^\s"',}]+)",
                  o) {}

  const RE2 uuid;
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

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when s[i] starts a percent escape such as %2D.
bool EscapeAt(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && s[i] == '%' && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0;
}

// `s` with percent escapes decoded (when `decode`) and ASCII letters in
// lower case, byte by byte. Folded byte i came from s[At(i)]; At(size) is
// s.size().
struct Folded {
  std::string text;
  std::vector<std::size_t> offsets;  // empty: byte i came from s[i]

  std::size_t At(std::size_t i) const { return offsets.empty() ? i : offsets[i]; }
};

Folded Fold(std::string_view s, bool decode) {
  Folded f;
  f.text.reserve(s.size());
  if (!decode || s.find('%') == std::string_view::npos) {
    for (char c : s) f.text.push_back(Lower(c));
    return f;
  }
  f.offsets.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size();) {
    f.offsets.push_back(i);
    if (EscapeAt(s, i)) {
      f.text.push_back(Lower(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]))));
      i += 3;
    } else {
      f.text.push_back(Lower(s[i]));
      ++i;
    }
  }
  f.offsets.push_back(s.size());
  return f;
}

// Replaces every occurrence of each secret longer than 3 bytes by
// "<redacted>", in the order given, also where the text writes it in another
// letter case or with some of its bytes as percent escapes: a short id in
// capitals, a UUID with %2D for its hyphens. Each secret is looked for as
// given in the text as written, then with escapes decoded in both; a decoded
// secret that is not valid UTF-8 is not looked for, since it could match
// inside a character and cut it.
void MaskSecrets(std::string& s, const std::vector<std::string>& secrets) {
  // The folded text is made once and again only after a replacement.
  std::optional<Folded> folded[2];  // [0] as written, [1] decoded
  auto mask = [&](const std::string& needle, bool decode) {
    std::optional<Folded>& hay = folded[decode ? 1 : 0];
    if (!hay) hay = Fold(s, decode);
    std::size_t hit = hay->text.find(needle);
    if (hit == std::string::npos) return;
    std::string out;
    std::size_t copied = 0;  // in s
    for (; hit != std::string::npos; hit = hay->text.find(needle, hit + needle.size())) {
      out.append(s, copied, hay->At(hit) - copied);
      out.append("<redacted>");
      copied = hay->At(hit + needle.size());
    }
    out.append(s, copied);
    s.swap(out);
    folded[0].reset();
    folded[1].reset();
  };
  for (const std::string& secret : secrets) {
    if (secret.size() <= 3) continue;
    // As written first: an escape in the text must not hide a secret that
    // is there literally ("%E2" before "2ROR...").
    const std::string raw = Fold(secret, /*decode=*/false).text;
    mask(raw, /*decode=*/false);
    const std::string decoded = Fold(secret, /*decode=*/true).text;
    if (decoded == raw && s.find('%') == std::string::npos) continue;  // nothing to decode
    if (decoded.size() > 3 && utf8::Valid(decoded)) mask(decoded, /*decode=*/true);
  }
}

bool IsKeyByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A run of exactly 43 key characters, bounded by other characters or the
// ends of the text, becomes "<key>"; the bounds stay. Runs are found byte by
// byte, so a key right after another one ("KEY1,KEY2") is masked too, which
// a pattern that consumes its bounds would miss. A percent escape right
// before a run bounds it as well (pbk%3DKEY).
void MaskKeys(std::string& s) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (!IsKeyByte(s[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < s.size() && IsKeyByte(s[i])) ++i;
    if (i - start == kKeyLength + 2 && start > 0 && EscapeAt(s, start - 1)) start += 2;
    if (i - start != kKeyLength) continue;
    out.append(s, copied, start - copied);
    out.append("<key>");
    copied = i;
  }
  if (copied == 0) return;
  out.append(s, copied);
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
  MaskSecrets(s, secrets);
  const Patterns& p = utf8::Valid(s) ? Utf8Patterns() : BytePatterns();
  // UUIDs and keys before the key/value rule; addresses before host names,
  // since a masked address no longer looks like a host.
  RE2::GlobalReplace(&s, p.uuid, "<uuid>");
  MaskKeys(s);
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
