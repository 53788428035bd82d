/*
 * Exposes the built-in configuration template, linked in as a byte array with its size, as a view
 * over those bytes without copying them.
 */
#include "configgen/template.h"

#include <cstddef>

namespace mirakon::resources {
extern const unsigned char config_template[];
extern const std::size_t config_template_size;
}  // namespace mirakon::resources

namespace mirakon::configgen {

std::string_view ConfigTemplate() {
  return {reinterpret_cast<const char*>(resources::config_template),
          resources::config_template_size};
}

}  // namespace mirakon::configgen
