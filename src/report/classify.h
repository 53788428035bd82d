// Thread safety: pure functions; any thread.
//
// Which lines of the core's log are failures worth an error report, and of
// which type. The core prints many lines a second while it runs, so this is
// one lower-casing pass and plain substring searches.
#pragma once

#include <string_view>

namespace mirakon::report {

// The six report types. The first five come out of Classify; "crash" also
// marks an unexpected exit of the core and "other" everything else.
inline constexpr std::string_view kConnectFail = "connect_fail";
inline constexpr std::string_view kRealityHandshakeFail = "reality_handshake_fail";
inline constexpr std::string_view kRulesetLoadFail = "ruleset_load_fail";
inline constexpr std::string_view kRoutingFail = "routing_fail";
inline constexpr std::string_view kCrash = "crash";
inline constexpr std::string_view kOther = "other";

// True for exactly the six words above.
bool IsErrorType(std::string_view type);

// The type of a core log line, or "" when the line is not to be reported.
// Letter case in the line does not matter. The view refers to static text.
std::string_view Classify(std::string_view line);

}  // namespace mirakon::report
