// Reading a profile from a share link or a JSON text.

#include <cstdint>
#include <limits>

#include "base/json.h"
#include "base/utf8.h"
#include "configgen/profile.h"
#include "configgen/url.h"

namespace mirakon::configgen {
namespace {

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Share links often escape the name twice; a second pass that fails leaves
// the name empty rather than refusing the whole link.
std::string DecodeNameAgain(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size() || Unhex(s[i + 1]) < 0 || Unhex(s[i + 2]) < 0) return "";
    out.push_back(static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2])));
    i += 2;
  }
  return out;
}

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
  static const char* const kFields[] = {"name",        "server",     "server_port",
                                        "uuid",        "server_name", "public_key",
                                        "short_id",    "flow",       "fingerprint"};
  // Text with broken UTF-8 inside strings still reads, with U+FFFD in place of
  // the broken bytes, as other tools that write these files expect.
  std::optional<json::OrderedJson> doc =
      utf8::Valid(data) ? json::ParseOrdered(data) : json::ParseOrdered(utf8::ToValid(data));
  const Error bad = Invalid("bad JSON profile");
  if (!doc || !(doc->is_object() || doc->is_null())) return bad;

  Profile p;
  std::string* const strings[] = {&p.name,       &p.server,   nullptr,
                                  &p.uuid,       &p.server_name, &p.public_key,
                                  &p.short_id,   &p.flow,     &p.fingerprint};
  if (doc->is_object()) {
    for (const auto& [key, value] : doc->items()) {
      const int field = json::MatchField(key, kFields);
      if (field < 0 || value.is_null()) continue;
      if (field == 2) {
        // An integer literal that fits in 64 bits; fractions, exponents and
        // strings make the whole text unreadable.
        if (value.is_number_integer() && !value.is_number_unsigned()) {
          p.server_port = value.get<std::int64_t>();
        } else if (value.is_number_unsigned() &&
                   value.get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          p.server_port = static_cast<std::int64_t>(value.get<std::uint64_t>());
        } else {
          return bad;
        }
        continue;
      }
      if (!value.is_string()) return bad;
      *strings[field] = value.get<std::string>();
    }
  }
  return Checked(std::move(p));
}

}  // namespace mirakon::configgen
