// Installed beside the launcher helper, which runs it as root on its own
// copy of the app's configuration before it starts the core:
//   mirakon-config-check STATE_DIR CONFIG
// Exit 0 and no output when the core may run on CONFIG; else one line on
// standard output saying which field is refused, and exit 1 (2 for a wrong
// command line).
#include <cstdio>
#include <string>

#include "base/files.h"
#include "rootcheck/core_config_check.h"

int main(int argc, char** argv) {
  using namespace mirakon;
  if (argc != 3) {
    std::printf("usage: mirakon-config-check STATE_DIR CONFIG\n");
    return 2;
  }
  const std::string state_dir = argv[1];
  if (state_dir.size() < 2 || state_dir.front() != '/' || state_dir.back() == '/') {
    std::printf("the root folder is not an absolute path: %s\n", state_dir.c_str());
    return 2;
  }
  // The copy is root's, in root's folder; a link or a device there still
  // means something went wrong, so nothing but the file itself is read.
  Result<std::string> text = files::Read(argv[2], files::kDataFile);
  if (!text) {
    std::printf("cannot read the configuration: %s\n", text.error().text().c_str());
    return 1;
  }
  rootcheck::CoreConfigFolders folders{.state_dir = state_dir, .rule_set_dirs = rootcheck::InstalledRuleSetDirs()};
  if (Status st = rootcheck::CheckCoreConfig(*text, folders); !st) {
    std::printf("unsafe core configuration: %s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
