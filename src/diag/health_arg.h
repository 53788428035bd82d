// Thread safety: a pure function; any thread.
//
// A health result given on mirakon-diag's command line as JSON, with the
// record's field names.
#pragma once

#include <string_view>

#include "base/result.h"
#include "runner/health.h"

namespace mirakon::diag {

// A JSON object whose members "Core", "Foreign", "CN" (booleans),
// "LatencyMs" (an integer, negative allowed) and "Errors" (a string) set
// those fields of the zero record; names match exactly, absent and unknown
// members are ignored. Bad JSON, a non-object or a member of the wrong type
// is an error.
Result<runner::Health> ParseHealthArg(std::string_view text);

}  // namespace mirakon::diag
