/*
 * Turns the diagnostics tool's JSON health object into a Health record, one top-level member at a
 * time. ParseHealthJson sends the three booleans through ReadBool and handles LatencyMs and Errors
 * inline. Each branch sets a Status, and the first failing member ends the parse.
 */
#include "runner/health_json.h"

#include <cstdint>
#include <limits>
#include <string>

#include "base/json.h"

namespace mirakon::runner {
namespace {

Status ReadBool(const json::Json& v, const char* name, bool& out) {
  if (v.is_null()) return OkStatus();
  if (!v.is_boolean()) return Error(std::string("health: ") + name + " must be true or false");
  out = v.get<bool>();
  return OkStatus();
}

}  // namespace

Result<Health> ParseHealthJson(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return Error("health: not JSON");
  if (!doc->is_object()) return Error("health: not a JSON object");
  Health h;
  for (const auto& [name, v] : doc->items()) {
    Status st;
    if (name == "Core") {
      st = ReadBool(v, "Core", h.core);
    } else if (name == "Foreign") {
      st = ReadBool(v, "Foreign", h.foreign);
    } else if (name == "CN") {
      st = ReadBool(v, "CN", h.cn);
    } else if (name == "LatencyMs") {
      // A signed integer is taken as is. An unsigned one is taken only up to the int64_t maximum,
      // so 9223372036854775808 falls through to the error below.
      if (v.is_number_integer() && !v.is_number_unsigned()) {
        h.latency_ms = v.get<int64_t>();
      } else if (v.is_number_unsigned() &&
                 v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        h.latency_ms = static_cast<int64_t>(v.get<uint64_t>());
      } else if (!v.is_null()) {
        st = Error("health: LatencyMs must be a whole number of milliseconds");
      }
    } else if (name == "Errors") {
      if (v.is_string()) {
        h.errors = v.get<std::string>();
      } else if (!v.is_null()) {
        st = Error("health: Errors must be a text");
      }
    }
    // A failure returns at once, so later members are never read and the partly filled record is
    // discarded.
    if (!st) return st.error();
  }
  return h;
}

}  // namespace mirakon::runner
