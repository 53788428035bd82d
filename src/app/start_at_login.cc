/*
 * Creates the product's login entry for a program path and flips it on a click. The value returned
 * is the entry's state as read back from the host, not the state that was requested, and a failed
 * change is shown in a desktop alert.
 */
#include "app/start_at_login.h"

#include <utility>

#include "app/product.h"

namespace mirakon::app {

std::unique_ptr<platform::Autostart> NewLoginEntry(std::string program,
                                                   const platform::Environment& env) {
  platform::AutostartOptions options{
      .program = std::move(program),
      .name = std::string(kAppName),
      .id = std::string(kAppId),
      .home = env.home,
      .xdg_config_home = env.xdg_config_home,
  };
  return platform::NewHostAutostart(std::move(options));
}

bool ToggleStartAtLogin(platform::Autostart& entry, platform::Desktop& desktop) {
  // The current state picks Disable or Enable, so a successful call always flips it.
  Status changed = entry.IsEnabled() ? entry.Disable() : entry.Enable();
  if (!changed) {
    desktop.Alert(std::string(kAppName), std::string(kStartAtLoginFailed) + changed.error().text());
  }
  // The file decides, also after a failure half-way.
  return entry.IsEnabled();
}

}  // namespace mirakon::app
