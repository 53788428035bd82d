// Any text a user pastes: the parser must not crash, and an accepted profile
// must survive the round trip through profile.json unchanged (a name with
// broken UTF-8 is stored with U+FFFD in place of the broken bytes).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "configgen/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto p = mirakon::configgen::ParseAny(text);
  if (!p) return 0;
  auto back = mirakon::configgen::ParseJSONProfile(p->ToJson());
  mirakon::configgen::Profile want = *p;
  want.name = mirakon::utf8::ToValid(want.name);
  if (!back || !(*back == want)) std::abort();
  return 0;
}
