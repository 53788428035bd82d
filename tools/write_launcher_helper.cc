// Writes the Linux launcher helper the package installs: the launcher's own
// script text with this system's root-owned folder built in, so the
// installed file and the script a development build passes cannot drift.
//   write_launcher_helper OUTPUT_FILE
#include <cstdio>
#include <string>

#include "base/files.h"
#include "platform/launcher.h"
#include "platform/launcher_internal.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_launcher_helper OUTPUT_FILE\n");
    return 2;
  }
  const std::string text = mirakon::platform::LinuxHelperScript(mirakon::platform::kLinuxStateDir,
                                                                    mirakon::platform::kLinuxConfigCheckPath);
  if (auto st = mirakon::files::WriteAtomic(argv[1], text, 0755); !st) {
    std::fprintf(stderr, "write_launcher_helper: %s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
