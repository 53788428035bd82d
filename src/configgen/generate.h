// Thread safety: any thread. Generate keeps no state, reads the built-in
// template only and leaves its arguments alone.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "configgen/options.h"
#include "configgen/profile.h"

namespace mirakon::configgen {

struct Generated {
  // The sing-box configuration: sorted keys at every level, two-space
  // indentation, '<' '>' '&' escaped, no line end after the last brace.
  std::string config;
  // The profile as the check left it (port defaulted to 443, server_name
  // normalised, flow and fingerprint set); the configuration was made from
  // this one, and its Secrets() are the ones reports must hide.
  Profile profile;
};

// The configuration for `profile` and `options`. The same inputs always give
// the same bytes.
//
// Checks a copy of the profile with Validate() first. Errors, first one wins:
// the profile's own ("invalid profile: ..."), "RuleSetDir and CachePath
// required", a template defect ("config template: ..."), "unknown mode
// \"...\"", "ClashSecret required with ClashPort".
Result<Generated> Generate(const Profile& profile, const Options& options);

// Generate on another template text than the built-in one; a malformed
// template gives an error, never a crash.
Result<Generated> GenerateFromTemplate(std::string_view template_text, const Profile& profile,
                                       const Options& options);

}  // namespace mirakon::configgen
