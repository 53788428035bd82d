// Reading a profile from a share link or a JSON text.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "configgen/profile.h"
#include "configgen/url.h"

namespace mirakon::configgen {
namespace {

// Share links often escape the name twice; a second pass that fails leaves
// the name empty rather than refusing the whole link.
std::string DecodeNameAgain(std::string_view s) { return PercentDecode(s).value_or(""); }

// Splits "host:port" (port digits only, maybe empty) and removes IPv6
// brackets. Returns false when there is no port at all.
bool SplitHostPort(std::string_view hostport, std::string* host, std::string* port) {
  bool has_port = false;
  std::string_view h = hostport;
  if (const std::size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    std::string_view p = h.substr(colon + 1);
    bool digits = true;
    for (char c : p) digits = digits && c >= '0' && c <= '9';
    if (digits) {
      *port = std::string(p);
      has_port = true;
      h = h.substr(0, colon);
    }
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  *host = std::string(h);
  return has_port;
}

std::optional<std::int64_t> ParsePort(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// An integer literal that fits in 64 bits; fractions, exponents and strings
// make the whole text unreadable.
bool SetPort(const json::OrderedJson& v, Profile& p) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    p.server_port = v.get<std::int64_t>();
    return true;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMax) {
    p.server_port = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return true;
  }
  return false;
}

template <std::string Profile::*kField>
bool SetText(const json::OrderedJson& v, Profile& p) {
  if (!v.is_string()) return false;
  p.*kField = v.get<std::string>();
  return true;
}

// The members of the JSON form; `set` is false for a value of the wrong type.
struct ProfileField {
  const char* name;
  bool (*set)(const json::OrderedJson&, Profile&);
};

constexpr ProfileField kProfileFields[] = {
    {"name", SetText<&Profile::name>},
    {"server", SetText<&Profile::server>},
    {"server_port", SetPort},
    {"uuid", SetText<&Profile::uuid>},
    {"server_name", SetText<&Profile::server_name>},
    {"public_key", SetText<&Profile::public_key>},
    {"short_id", SetText<&Profile::short_id>},
    {"flow", SetText<&Profile::flow>},
    {"fingerprint", SetText<&Profile::fingerprint>},
};

Result<Profile> Checked(Profile p) {
  Status st = p.Validate();
  if (!st) return st.error();
  return p;
}

}  // namespace

Result<Profile> ParseAny(std::string_view text) {
  std::string_view trimmed = utf8::TrimSpace(text);
  if (trimmed.starts_with("vless://")) return ParseVLESS(trimmed);
  return ParseJSONProfile(trimmed);
}

Result<Profile> ParseVLESS(std::string_view link) {
  auto url = ParseUrl(utf8::TrimSpace(link));
  if (!url || url->scheme != "vless") return Invalid("not a vless:// link");
  const auto query = ParseQuery(url->raw_query);
  if (QueryValue(query, "security") != "reality") return Invalid("security must be reality");
  const std::string type = QueryValue(query, "type");
  if (!type.empty() && type != "tcp" && type != "raw") return Invalid("transport must be tcp");

  Profile p;
  std::string port;
  SplitHostPort(url->host, &p.server, &port);
  auto port_value = ParsePort(port);
  if (!port_value) return Invalid("bad port");
  p.server_port = *port_value;

  p.name = DecodeNameAgain(url->fragment);
  p.uuid = url->username;
  p.server_name = QueryValue(query, "sni");
  p.public_key = QueryValue(query, "pbk");
  p.short_id = QueryValue(query, "sid");
  p.flow = QueryValue(query, "flow");
  p.fingerprint = QueryValue(query, "fp");
  return Checked(std::move(p));
}

Result<Profile> ParseJSONProfile(std::string_view data) {
  // Text with broken UTF-8 inside strings still reads, with U+FFFD in place of
  // the broken bytes, as other tools that write these files expect.
  std::vector<json::Member> members;
  std::optional<json::OrderedJson> doc = utf8::Valid(data)
                                             ? json::ParseOrdered(data, &members)
                                             : json::ParseOrdered(utf8::ToValid(data), &members);
  const Error bad = Invalid("bad JSON profile");
  if (!doc || !(doc->is_object() || doc->is_null())) return bad;

  Profile p;
  // Every member is applied in turn, repeats included: a wrongly typed one
  // fails the whole text even when a later one of the same name would fit.
  for (const json::Member& m : members) {
    const ProfileField* field = json::FindField(m.name, kProfileFields);
    if (field == nullptr || m.value.is_null()) continue;
    if (!field->set(m.value, p)) return bad;
  }
  return Checked(std::move(p));
}

}  // namespace mirakon::configgen
