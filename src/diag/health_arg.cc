/*
 * Reads a runner::Health from JSON object text. Only the members Core, Foreign, CN, LatencyMs and
 * Errors are read, each optional, and other members are ignored. A member that is present with the
 * wrong type fails the whole parse.
 */
#include "diag/health_arg.h"

#include <cstdint>
#include <limits>

#include "base/json.h"

namespace mirakon::diag {
namespace {

Status Bool(const json::Json& obj, const char* name, bool& out) {
  auto it = obj.find(name);
  // An absent member leaves the field at its runner::Health default.
  if (it == obj.end()) return OkStatus();
  if (!it->is_boolean()) return Error(std::string(name) + " must be true or false");
  out = it->get<bool>();
  return OkStatus();
}

}  // namespace

Result<runner::Health> ParseHealthArg(std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed || !parsed->is_object()) return Error("health must be a JSON object");
  const json::Json& obj = *parsed;
  runner::Health h;
  // The three booleans are checked in this order, so the first wrong one is the one the error
  // names.
  for (auto [name, field] : {std::pair{"Core", &h.core}, std::pair{"Foreign", &h.foreign},
                             std::pair{"CN", &h.cn}}) {
    if (Status st = Bool(obj, name, *field); !st) return st.error();
  }
  if (auto it = obj.find("LatencyMs"); it != obj.end()) {
    // A signed integer is taken as it is; an unsigned one only up to the int64 maximum, so
    // 9223372036854775808 fails, as do 1.5 and "5".
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      h.latency_ms = it->get<std::int64_t>();
    } else if (it->is_number_unsigned() &&
               it->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      h.latency_ms = static_cast<std::int64_t>(it->get<std::uint64_t>());
    } else {
      return Error("LatencyMs must be a 64-bit integer");
    }
  }
  if (auto it = obj.find("Errors"); it != obj.end()) {
    if (!it->is_string()) return Error("Errors must be a string");
    h.errors = it->get<std::string>();
  }
  return h;
}

}  // namespace mirakon::diag
