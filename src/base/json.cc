#include "base/json.h"

#include "base/utf8.h"

namespace mirakon::json {
namespace {

// Replaces broken UTF-8 in every string (keys too) byte by byte, the way our
// peers' encoders do; the library's own replacement folds a broken sequence
// into one U+FFFD, which would make the same record differ between tools.
template <class J>
J Repaired(const J& j) {
  if (j.is_string()) return J(utf8::ToValid(j.template get_ref<const std::string&>()));
  if (j.is_array()) {
    J out = J::array();
    for (const auto& v : j) out.push_back(Repaired(v));
    return out;
  }
  if (j.is_object()) {
    J out = J::object();
    for (const auto& [k, v] : j.items()) out[utf8::ToValid(k)] = Repaired(v);
    return out;
  }
  return j;
}

template <class J>
std::string DumpImpl(const J& j, int indent) {
  std::string raw;
  try {
    raw = j.dump(indent, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    raw = Repaired(j).dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
  }
  return EscapeHtmlSafe(raw);
}

template <class J>
std::optional<J> ParseImpl(std::string_view text) {
  J j = J::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace

std::string EscapeHtmlSafe(std::string_view s) {
  // These bytes can only occur inside strings of a serialised document, so
  // rewriting them everywhere is safe.
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
               (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Dump(const Json& j, int indent) { return DumpImpl(j, indent); }
std::string Dump(const OrderedJson& j, int indent) { return DumpImpl(j, indent); }
std::optional<Json> Parse(std::string_view text) { return ParseImpl<Json>(text); }
std::optional<OrderedJson> ParseOrdered(std::string_view text) {
  return ParseImpl<OrderedJson>(text);
}

}  // namespace mirakon::json
