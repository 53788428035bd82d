// Thread safety: a pure function; any thread.
//
// The one-line status the menu shows for a state and the text that came
// with it.
#pragma once

#include <string>
#include <string_view>

#include "runner/health.h"
#include "runner/state.h"

namespace mirakon::runner {

// For kConnected the line is built from `mode` ("global" is everything
// through the VPN, anything else the smart split) and `health` (its latency
// when 0 or more, its reason when not empty); `text` is ignored. The other
// states use `text`; a value outside the four states reads like kStopped.
std::string StatusText(State state, std::string_view text, std::string_view mode,
                       const Health& health);

}  // namespace mirakon::runner
