// Input: one byte for n, then the file's bytes. Every line that comes back
// is non-blank, has no line feed and no trailing carriage return, and there
// are at most n of them, the file's last ones in order.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/utf8.h"
#include "report/tail.h"

namespace {

const std::string& Path() {
  static const std::string path = [] {
    // Memory-backed where there is one: the file is rewritten for every input.
    std::string tmpl = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz_tail_file-XXXXXX"
                                                       : "/tmp/fuzz_tail_file-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return tmpl;
  }();
  static const bool cleanup = [] { return std::atexit([] { ::unlink(Path().c_str()); }) == 0; }();
  (void)cleanup;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int n = data[0] % 64;
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!mirakon::files::Write(Path(), content)) std::abort();
  const auto lines = mirakon::report::TailFile(Path(), n);
  if (lines.size() > static_cast<std::size_t>(n)) std::abort();
  std::size_t from = content.size();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string& l = *it;
    if (l.find('\n') != std::string::npos || l.ends_with('\r')) std::abort();
    if (mirakon::utf8::TrimSpace(l).empty()) std::abort();
    // Found in the file, before the newer lines.
    const std::size_t at = content.rfind(l, from);
    if (at == std::string_view::npos) std::abort();
    from = at == 0 ? 0 : at - 1;
  }
  return 0;
}
