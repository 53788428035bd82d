// Thread safety: pure functions apart from the environment read of
// WithAccountNameSecrets; any thread.
//
// The user's account name shows up in every path under the home folder
// (/Users/alice.smith/Library/..., /home/alice/...), in error texts and in
// the core's log lines alike. Reports hide it like the profile's secrets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirakon::report {

// The literal texts that give away the account of the home folder `home`:
// its last part (the account name), the home path itself, and the name under
// /Users and /home, so that a name too short to be masked on its own (3
// bytes or fewer) is still masked inside paths. Empty when `home` has no
// last part to speak of (empty, "/", "." or "..").
std::vector<std::string> AccountNameSecrets(std::string_view home);

// `secrets` followed by AccountNameSecrets of $HOME (nothing added when HOME
// is unset).
std::vector<std::string> WithAccountNameSecrets(std::vector<std::string> secrets);

}  // namespace mirakon::report
