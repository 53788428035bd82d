#include "app/menu_bar.h"

#include <cstdio>

namespace mirakon::app {

int RunMenuBarMode(MenuBarContext& ctx) {
  (void)ctx;
  std::fputs("tray: the tray is not part of this build yet\n", stderr);
  return 1;
}

}  // namespace mirakon::app
