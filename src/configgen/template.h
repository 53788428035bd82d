// Thread safety: any thread; the bytes are read-only for the whole run.
#pragma once

#include <string_view>

namespace mirakon::configgen {

// The built-in core configuration, byte for byte as resources/
// config_template.json holds it, placeholders included. Generate decodes it
// afresh at every call, so nothing ever writes to these bytes.
std::string_view ConfigTemplate();

}  // namespace mirakon::configgen
