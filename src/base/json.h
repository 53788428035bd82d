// Thread safety: pure functions; any thread.
//
// JSON in the layouts this program's files and the core use. nlohmann::json
// keeps object keys sorted byte-wise (the core configuration);
// nlohmann::ordered_json keeps them in insertion order (profile.json,
// settings.json, report records).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii.h"

namespace mirakon::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// What the reader accepts. Deeper nesting or a longer text is refused like a
// syntax error: copying, printing and freeing a tree recurse once per level,
// so a text nested 100,000 deep would overflow the stack of whoever touches
// it, and a data file is never near these sizes.
inline constexpr int kMaxDepth = 128;
inline constexpr std::size_t kMaxTextBytes = 8u << 20;

// Serialises like the encoder of the core's own toolchain: indent < 0 gives the
// compact form; otherwise `indent` spaces per level, ": " after keys and no
// line end after the last brace. '<', '>', '&', U+2028 and U+2029 are escaped
// as \u003c \u003e \u0026 \u2028 \u2029, invalid UTF-8 becomes U+FFFD, other
// non-ASCII text stays UTF-8.
std::string Dump(const Json& j, int indent = -1);
std::string Dump(const OrderedJson& j, int indent = -1);

// Parses one JSON value with white space around it allowed and nothing else.
// nullopt on any syntax error, on nesting deeper than kMaxDepth and on a text
// longer than kMaxTextBytes. Never throws. A member name that appears twice in
// one object keeps its first place and its last value.
std::optional<Json> Parse(std::string_view text);
std::optional<OrderedJson> ParseOrdered(std::string_view text);

// One member of an object as the text has it.
struct Member {
  std::string name;
  OrderedJson value;
};

// ParseOrdered, and when the document is an object, `*members` gets each of
// its members in text order, a repeated name as often as it is written. A
// record decoder applies them in turn, so `"port":"x","port":443` fails on
// the first as the decoder of the other tools that read these files does.
std::optional<OrderedJson> ParseOrdered(std::string_view text, std::vector<Member>* members);

// Decoding into a record the way the other tools that read these files do:
// a member name matches a field name exactly or, failing that, without
// regard to ASCII letter case. Returns the index in `names` of the match, or
// -1.
template <std::size_t N>
int MatchField(std::string_view member, const char* const (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (member == names[i]) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (ascii::EqualFold(member, names[i])) return static_cast<int>(i);
  }
  return -1;
}

// The same rule over a table of fields, each with a `name` member: the
// matching entry, or nullptr.
template <class Field, std::size_t N>
const Field* FindField(std::string_view member, const Field (&fields)[N]) {
  for (const Field& f : fields) {
    if (member == f.name) return &f;
  }
  for (const Field& f : fields) {
    if (ascii::EqualFold(member, f.name)) return &f;
  }
  return nullptr;
}

// Applies the HTML-safe escapes to an already serialised JSON text. Exposed
// for callers that serialise by other means.
std::string EscapeHtmlSafe(std::string_view dumped);

}  // namespace mirakon::json
