// Lives on the main thread.
//
// The tray on Qt Widgets: a system tray icon with a context menu. On Linux
// Qt shows it as a StatusNotifierItem when a watcher runs on the session bus
// and in an XEmbed system tray otherwise; on macOS as a menu-bar item.
#pragma once

#include <memory>

#include "base/result.h"
#include "platform/tray.h"

namespace mirakon::platform {

// Creates the desktop's application object on the calling thread, which
// becomes the UI thread. `program` is the path the process was started by.
//
// Qt tries the desktop's own platforms first and the offscreen platform last,
// so that a missing display never aborts the process; landing on offscreen
// when the user did not ask for it (QT_QPA_PLATFORM) counts as having no
// display. Fails with "no desktop session: <reason>" then.
// REQUIRES: no other Qt application object exists in the process.
Result<std::unique_ptr<TrayBackend>> NewQtTrayBackend(const char* program);

}  // namespace mirakon::platform
