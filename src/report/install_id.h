// Thread safety: any thread.
#pragma once

#include <string>

namespace mirakon::report {

// A random version-4 UUID as 36 lower-case characters: the anonymous
// identifier of one installation.
std::string NewInstallID();

}  // namespace mirakon::report
