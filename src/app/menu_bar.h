// Lives on the main thread.
//
// Menu-bar mode: the tray item, its menu and the event loop.
#pragma once

#include "app/settings.h"
#include "runner/runner.h"

namespace mirakon::app {

struct MenuBarContext {
  runner::Runner* runner = nullptr;     // outlives the event loop
  SettingsStore* settings = nullptr;    // outlives the event loop
  int argc = 0;                      // the process's own argv, for the toolkit
  char** argv = nullptr;
};

// Shows the tray item (idle icon as a template image, tooltip, application
// name, menu) and runs the event loop on the calling thread until quit.
// Returns the process's exit status: 0 when the loop ends normally; 1 after
// writing "tray: <reason>" to standard error when no desktop session can be
// reached.
int RunMenuBarMode(MenuBarContext& ctx);

}  // namespace mirakon::app
