// Thread safety: created and destroyed on the UI thread; Alert and
// ClipboardText may be called from any thread.
//
// The Linux desktop's alert and clipboard on Qt Widgets: an application-modal
// message box and the system clipboard, both used on the UI thread. A caller
// on another thread waits until the UI thread has done the work; a caller on
// the UI thread gets it done in place (the box runs a nested event loop).
#pragma once

#include <memory>

#include "platform/desktop.h"

namespace mirakon::platform {

// REQUIRES: the Qt application object exists (NewQtTrayBackend) and
// outlives the toolkit; called on its thread.
//
// Once the event loop is about to end (or the toolkit is gone), callers no
// longer wait: an alert then shows nothing and the clipboard fails with
// "clipboard unavailable".
std::shared_ptr<DesktopToolkit> NewQtDesktopToolkit();

}  // namespace mirakon::platform
