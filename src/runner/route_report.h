// Thread safety: pure functions of their arguments and the process's time
// zone (TZ); any thread. They take no lock: callers pass copies.
//
// The route report the user opens from the menu, and its first paragraph,
// the summary of the last health check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "runner/health.h"
#include "runner/routes.h"

namespace mirakon::runner {

// The report: a title with `now` in local time, the check line when `health`
// holds a result (its `at` is set), an empty line, the column heads, then
// one line per route in the order given whose host contains `filter` (all
// of them for an empty filter), or a line saying there are none. The way is
// padded to 4 characters, each counted once whatever its width, so "直连"
// lines up with "VPN".
std::string RouteReport(const std::vector<Route>& routes, const Health& health,
                        std::string_view filter, TimePoint now);

// The report's first paragraph: the title line and, once a check has run,
// the check line; no line end after the last line.
std::string ProbeSummary(const Health& health, TimePoint now);

}  // namespace mirakon::runner
