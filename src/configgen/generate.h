// Thread safety: any thread. Generate keeps no state and reads the built-in
// template only; it does change the profile it is given, so one profile must
// not be handed to two calls at once.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "configgen/options.h"
#include "configgen/profile.h"

namespace mirakon::configgen {

// The sing-box configuration for `profile` and `options`: sorted keys at
// every level, two-space indentation, '<' '>' '&' escaped, no line end after
// the last brace. The same inputs always give the same bytes.
//
// Runs profile.Validate() first, which normalises the profile in place. Errors,
// first one wins: the profile's own ("invalid profile: ..."), "RuleSetDir and
// CachePath required", a template defect ("config template: ..."), "unknown
// mode \"...\"", "ClashSecret required with ClashPort".
Result<std::string> Generate(Profile& profile, const Options& options);

// Generate on another template text, so tests and the fuzzer can show that a
// malformed template gives an error and never a crash.
Result<std::string> GenerateFromTemplateForTesting(std::string_view template_text,
                                                   Profile& profile, const Options& options);

}  // namespace mirakon::configgen
