/*
 * Exposes the two embedded icon byte arrays as spans. Each array is paired with its separately
 * defined size, because the extern array declarations carry no length.
 */
#include "app/tray_icons.h"

#include <cstddef>

namespace mirakon::resources {
extern const unsigned char icon_idle[];
extern const std::size_t icon_idle_size;
extern const unsigned char icon_connected[];
extern const std::size_t icon_connected_size;
}  // namespace mirakon::resources

namespace mirakon::app {

std::span<const unsigned char> IconIdle() {
  return {resources::icon_idle, resources::icon_idle_size};
}

std::span<const unsigned char> IconConnected() {
  return {resources::icon_connected, resources::icon_connected_size};
}

}  // namespace mirakon::app
