// Thread safety: pure functions; any thread.
//
// The root side's check of a core configuration before the installed helper
// starts the core as root. While polkit keeps an administrator's
// authorization, any program of the session may hand the helper a
// configuration of its own, so the helper cannot rely on the app having
// written it: the core would open, write and serve whatever files and
// addresses it names, as root. This check lets through the shape the app's
// generator writes and nothing more.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mirakon::rootcheck {

struct CoreConfigFolders {
  // The root-owned folder the helper copies the configuration into; the
  // core's working folder is its "core" folder, where the cache may live.
  // REQUIRES: absolute, no trailing slash.
  std::string state_dir;
  // Folders, only root can write, holding the rule sets the core may read
  // at its first start. REQUIRES: absolute, no trailing slash.
  std::vector<std::string> rule_set_dirs;
};

// Where an installed program keeps its rule sets (the package's folder and a
// local install's).
std::vector<std::string> InstalledRuleSetDirs();

// OK when the configuration `text` asks for nothing but what the app
// generates, every file it names lies in the folders `folders` allows, and
// everything it listens on (other than the virtual interface) is a loopback
// address. Otherwise an error of one line naming the first field refused,
// such as "log.output: the core writes its log to its output, never to a
// file"; values quoted in it are paths, addresses and names only, with
// control characters replaced.
//
// Refused as well: text that is not one JSON object, a member name written
// twice in one object, and a member name that is not lower-case ASCII (the
// core matches names without regard to letter case, so "Log" or "OUTPUT"
// would slip past an exact comparison).
Status CheckCoreConfig(std::string_view text, const CoreConfigFolders& folders);

}  // namespace mirakon::rootcheck
