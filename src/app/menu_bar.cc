#include "app/menu_bar.h"

#include <cstdio>
#include <utility>

#include "app/tray_menu.h"
#include "platform/tray_controller.h"
#include "platform/tray_qt.h"

namespace mirakon::app {

int RunMenuBarMode(MenuBarContext& ctx) {
  auto backend = platform::NewQtTrayBackend(ctx.argc > 0 && ctx.argv ? ctx.argv[0] : nullptr);
  if (!backend) {
    std::fprintf(stderr, "tray: %s\n", backend.error().text().c_str());
    return 1;
  }
  platform::TrayController tray(std::move(*backend));

  TrayMenu::Options options;
  if (ctx.settings != nullptr) {
    const Settings settings = ctx.settings->Get();
    options.global_mode = settings.mode == "global";
    options.error_reporting = settings.error_reporting;
  }
  options.actions.quit = [&tray] {
    tray.Hide();
    tray.Quit();
  };
  TrayMenu menu(tray, std::move(options));
  menu.ShowAtStart(ctx.runner && ctx.runner->LoadProfile().has_value());

  Status status = tray.Run();
  if (!status) {
    std::fprintf(stderr, "tray: %s\n", status.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace mirakon::app
