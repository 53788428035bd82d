// Thread safety: any thread (constant data).
//
// The two tray icons, PNG data built into the program: a grey disc while not
// connected and a green one while the connection is healthy. Drawn by
// tools/make_tray_icons.py.
#pragma once

#include <span>

namespace mirakon::app {

std::span<const unsigned char> IconIdle();
std::span<const unsigned char> IconConnected();

}  // namespace mirakon::app
