// Thread safety: pure functions; any thread.
//
// JSON in the layouts our files and peers use. nlohmann::json keeps object
// keys sorted byte-wise (the core configuration); nlohmann::ordered_json keeps
// them in insertion order (profile.json, settings.json, report records).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirakon::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Serialises like the encoder of the core's own toolchain: indent < 0 gives the
// compact form; otherwise `indent` spaces per level, ": " after keys and no
// line end after the last brace. '<', '>', '&', U+2028 and U+2029 are escaped
// as \u003c \u003e \u0026 \u2028 \u2029, invalid UTF-8 becomes U+FFFD, other
// non-ASCII text stays UTF-8.
std::string Dump(const Json& j, int indent = -1);
std::string Dump(const OrderedJson& j, int indent = -1);

// Parses one JSON value with white space around it allowed and nothing else.
// nullopt on any syntax error. Never throws.
std::optional<Json> Parse(std::string_view text);
std::optional<OrderedJson> ParseOrdered(std::string_view text);

// Decoding into a record the way our peers' decoders do: a member name
// matches a field name exactly or, failing that, without regard to ASCII
// letter case. Returns the index in `fields` of the match, or -1.
template <std::size_t N>
int MatchField(std::string_view member, const char* const (&fields)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (member == fields[i]) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < N; ++i) {
    std::string_view f = fields[i];
    if (f.size() != member.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < f.size() && same; ++k) {
      char a = member[k], b = f[k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      same = a == b;
    }
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// Applies the HTML-safe escapes to an already serialised JSON text. Exposed
// for callers that serialise by other means.
std::string EscapeHtmlSafe(std::string_view dumped);

}  // namespace mirakon::json
