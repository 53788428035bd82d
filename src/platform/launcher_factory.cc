// Picks the launcher for the system this program was built for.
#include "platform/host.h"
#include "platform/launcher.h"

namespace mirakon::platform {

std::unique_ptr<Launcher> NewHostLauncher(LauncherOptions options) {
  if (HostOs() == Os::kMacOS) return NewMacLauncher(std::move(options));
  return NewLinuxLauncher(std::move(options));
}

}  // namespace mirakon::platform
