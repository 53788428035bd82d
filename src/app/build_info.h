// Thread safety: constants.
//
// Values fixed by the build that the shell, its reports and mirakon-diag
// share.
#pragma once

namespace mirakon::app {

inline constexpr char kClientVersion[] = "1.1.1";
inline constexpr char kCoreVersion[] = "1.14.3-mirakon.1";

}  // namespace mirakon::app
