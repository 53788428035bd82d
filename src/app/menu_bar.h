// Lives on the main thread.
//
// Menu-bar mode on the desktop's toolkit: the tray item, the alert box and
// the clipboard, and the event loop.
#pragma once

#include <string>

#include "app/connection.h"
#include "app/settings.h"
#include "platform/autostart.h"
#include "report/reporter.h"

namespace mirakon::app {

struct MenuBarContext {
  // Each outlives the event loop.
  Connection* connection = nullptr;
  SettingsStore* settings = nullptr;
  report::Reporter* reporter = nullptr;  // null: no report tasks
  std::string data_dir;
  bool connect_at_start = false;  // -connect
  platform::Autostart* login_entry = nullptr;  // start at login; may be null
  int argc = 0;                   // the process's own argv, for the toolkit
  char** argv = nullptr;
};

// Starts the report tasks, shows the tray item with its menu, connects for
// -connect and runs the event loop on the calling thread until quit (the
// core stopped, the item removed) or a stop signal. Returns the process's
// exit status: 0 when the loop ends normally; 1 after writing
// "tray: <reason>" to standard error when the loop cannot run.
int RunMenuBarMode(MenuBarContext& ctx);

}  // namespace mirakon::app
