// Input: the bytes of settings.json. Reading never fails (a text that is not
// an object changes nothing), and whatever is read is written back in a form
// that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/settings.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using mirakon::app::Settings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Settings base{.error_reporting = false, .install_id = "base-id", .mode = "global"};
  const auto read = mirakon::app::DecodeSettingsObject(text, base);
  const Settings lenient = mirakon::app::DecodeSettings(text, base);
  if (lenient != read.value_or(base)) std::abort();
  if (!read) return 0;
  if (!mirakon::utf8::Valid(read->install_id) || !mirakon::utf8::Valid(read->mode)) std::abort();

  const std::string file = mirakon::app::EncodeSettings(*read);
  const auto back = mirakon::app::DecodeSettingsObject(file, Settings{});
  if (!back || *back != *read) std::abort();
  if (mirakon::app::EncodeSettings(*back) != file) std::abort();
  return 0;
}
