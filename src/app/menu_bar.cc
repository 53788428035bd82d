#include "app/menu_bar.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "app/menu_bar_app.h"
#include "platform/desktop.h"
#include "platform/desktop_qt.h"
#include "platform/network_events.h"
#include "platform/tray_controller.h"
#include "platform/tray_qt.h"

namespace mirakon::app {

int RunMenuBarMode(MenuBarContext& ctx) {
  auto backend = platform::NewQtTrayBackend(ctx.argc > 0 && ctx.argv ? ctx.argv[0] : nullptr);
  if (!backend) {
    std::fprintf(stderr, "tray: %s\n", backend.error().text().c_str());
    return 1;
  }
  // Declared in the order they are needed, so they go in the reverse one:
  // the app (joining its tasks) before the desktop and the toolkit it
  // alerts through, those before the application object.
  platform::TrayController tray(std::move(*backend));
  std::shared_ptr<platform::DesktopToolkit> toolkit = platform::NewQtDesktopToolkit();
  std::unique_ptr<platform::Desktop> desktop = platform::NewHostDesktop(toolkit);
  std::unique_ptr<platform::NetworkEvents> network_events = platform::NewHostNetworkEvents();
  MenuBarApp app(tray, MenuBarAppOptions{
                           .connection = ctx.connection,
                           .desktop = desktop.get(),
                           .settings = ctx.settings,
                           .clock = &RealClock(),
                           .reporter = ctx.reporter,
                           .data_dir = ctx.data_dir,
                           .connect_at_start = ctx.connect_at_start,
                           .network_events = network_events.get(),
                           .login_entry = ctx.login_entry,
                       });
  app.Start();
  Status status = tray.Run();
  app.Finish();
  if (!status) {
    std::fprintf(stderr, "tray: %s\n", status.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace mirakon::app
