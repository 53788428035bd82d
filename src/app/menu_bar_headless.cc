// Menu-bar mode of a build made without the desktop toolkit (sanitizer and
// fuzzing builds): there is no tray to show.

#include <cstdio>

#include "app/menu_bar.h"

namespace mirakon::app {

int RunMenuBarMode(MenuBarContext&) {
  std::fputs("tray: this build has no tray support\n", stderr);
  return 1;
}

}  // namespace mirakon::app
