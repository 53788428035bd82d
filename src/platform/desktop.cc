// Picks the desktop commands for the system this program was built for.

#include "platform/desktop.h"

#include "platform/host.h"

namespace mirakon::platform {

std::unique_ptr<Desktop> NewHostDesktop(std::shared_ptr<DesktopToolkit> toolkit) {
  if (HostOs() == Os::kMacOS) return NewMacDesktop();
  return NewLinuxDesktop({.toolkit = std::move(toolkit)});
}

}  // namespace mirakon::platform
