#include "runner/route_decode.h"

#include <string>
#include <utility>

#include "base/json.h"
#include "base/utf8.h"

namespace mirakon::runner {
namespace {

// The insertion-ordered variant is not used for outside input: it copies
// members when an object grows, recursing once per level of nesting.
using J = json::Json;

// Each reader leaves `out` unchanged on null (a record or a text) or empties
// it (a list), and returns false on a value of the wrong type.

bool ReadString(const J& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

bool ReadStrings(const J& v, std::vector<std::string>& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<std::string> items(v.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!ReadString(v[i], items[i])) return false;
  }
  out = std::move(items);
  return true;
}

bool ReadMetadata(const J& v, Connection& c) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  static constexpr const char* kFields[] = {"host", "destinationIP"};
  for (const auto& [name, value] : v.items()) {
    switch (json::MatchField(name, kFields)) {
      case 0:
        if (!ReadString(value, c.host)) return false;
        break;
      case 1:
        if (!ReadString(value, c.destination_ip)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

bool ReadConnection(const J& v, Connection& c) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  static constexpr const char* kFields[] = {"id", "metadata", "chains", "rule"};
  for (const auto& [name, value] : v.items()) {
    bool ok = true;
    switch (json::MatchField(name, kFields)) {
      case 0:
        ok = ReadString(value, c.id);
        break;
      case 1:
        ok = ReadMetadata(value, c);
        break;
      case 2:
        ok = ReadStrings(value, c.chains);
        break;
      case 3:
        ok = ReadString(value, c.rule);
        break;
      default:
        break;
    }
    if (!ok) return false;
  }
  return true;
}

bool ReadConnections(const J& v, std::vector<Connection>& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<Connection> items(v.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!ReadConnection(v[i], items[i])) return false;
  }
  out = std::move(items);
  return true;
}

}  // namespace

std::optional<ConnectionsReply> DecodeConnections(std::string_view body) {
  // The JSON library refuses broken UTF-8 outright, where the core's clients
  // take it byte by byte as U+FFFD; outside strings such bytes stay a syntax
  // error either way.
  std::optional<J> doc;
  if (utf8::Valid(body)) {
    doc = json::Parse(body);
  } else {
    doc = json::Parse(utf8::ToValid(body));
  }
  if (!doc) return std::nullopt;

  ConnectionsReply reply;
  if (doc->is_null()) return reply;
  if (!doc->is_object()) return std::nullopt;
  static constexpr const char* kFields[] = {"connections"};
  for (const auto& [name, value] : doc->items()) {
    if (json::MatchField(name, kFields) == 0 && !ReadConnections(value, reply.connections)) {
      return std::nullopt;
    }
  }
  return reply;
}

}  // namespace mirakon::runner
