// Thread safety: pure function; any thread.
//
// A health result written as a JSON object, for the diagnostics tool:
// {"Core":true,"Foreign":true,"CN":false,"LatencyMs":85}.
#pragma once

#include <string_view>

#include "base/result.h"
#include "runner/health.h"

namespace mirakon::runner {

// Reads the members named exactly like the record's fields: "Core",
// "Foreign" and "CN" (booleans), "LatencyMs" (an integer, negative allowed)
// and "Errors" (a text). Absent members, members set to null and unknown
// members leave the zero value; `at` is always left zero for the caller to
// stamp. Fails on text that is not one JSON object, or on a known member of
// the wrong type (a fraction or a number beyond 64 bits for "LatencyMs").
Result<Health> ParseHealthJson(std::string_view text);

}  // namespace mirakon::runner
