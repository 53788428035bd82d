#include "base/json.h"

#include <type_traits>
#include <utility>

#include "base/utf8.h"

namespace mirakon::json {
namespace {

// Replaces broken UTF-8 in every string (keys too) byte by byte, the way the
// core's toolchain encodes it; the library's own replacement folds a broken
// sequence into one U+FFFD, which would make the same record differ between
// tools.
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

// Builds the tree from the parser's events, so nesting can be limited before
// the tree exists and the members of the top-level object can be seen one by
// one, repeats included.
template <class J>
class Builder {
 public:
  explicit Builder(std::vector<Member>* members) : members_(members) {}

  J& root() { return root_; }

  bool null() { return Value(J(nullptr)); }
  bool boolean(bool v) { return Value(J(v)); }
  bool number_integer(typename J::number_integer_t v) { return Value(J(v)); }
  bool number_unsigned(typename J::number_unsigned_t v) { return Value(J(v)); }
  bool number_float(typename J::number_float_t v, const typename J::string_t&) {
    return Value(J(v));
  }
  bool string(typename J::string_t& v) { return Value(J(std::move(v))); }
  bool binary(typename J::binary_t&) { return false; }  // not in JSON text
  bool key(typename J::string_t& k) {
    key_ = std::move(k);
    if (open_.size() == 1) member_name_ = key_;
    return true;
  }
  bool start_object(std::size_t) { return Open(J::object()); }
  bool start_array(std::size_t) { return Open(J::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Places `v` in the open container (or as the whole document) and returns
  // where it now lives.
  J* Place(J v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& top = *open_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    J& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }

  bool Value(J v) {
    J* placed = Place(std::move(v));
    if (open_.size() == 1) Record(*placed);
    return true;
  }

  bool Open(J empty) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) return false;
    open_.push_back(Place(std::move(empty)));
    return true;
  }

  bool Close() {
    const J* done = open_.back();
    open_.pop_back();
    if (open_.size() == 1) Record(*done);
    return true;
  }

  // A finished value directly inside the outermost container.
  void Record(const J& value) {
    if (members_ == nullptr || !root_.is_object()) return;
    if constexpr (std::is_same_v<J, OrderedJson>) {
      members_->push_back(Member{member_name_, value});
    }
  }

  std::vector<Member>* members_;
  J root_;
  std::vector<J*> open_;
  std::string key_;
  std::string member_name_;
};

template <class J>
std::optional<J> ParseImpl(std::string_view text, std::vector<Member>* members) {
  if (text.size() > kMaxTextBytes) return std::nullopt;
  Builder<J> builder(members);
  bool ok = false;
  try {
    ok = J::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok) {
    if (members != nullptr) members->clear();
    return std::nullopt;
  }
  return std::move(builder.root());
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
std::optional<Json> Parse(std::string_view text) { return ParseImpl<Json>(text, nullptr); }
std::optional<OrderedJson> ParseOrdered(std::string_view text) {
  return ParseImpl<OrderedJson>(text, nullptr);
}
std::optional<OrderedJson> ParseOrdered(std::string_view text, std::vector<Member>* members) {
  if (members != nullptr) members->clear();
  return ParseImpl<OrderedJson>(text, members);
}

}  // namespace mirakon::json
