#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "diag/commands.h"
#include "platform/launcher.h"
#include "platform/process.h"

namespace mirakon::diag {
namespace {

int LauncherUsage() {
  std::fputs("usage: mirakon-diag launcher [--as-root] [--platform darwin|linux] -- PROGRAM ARG...\n",
             stderr);
  return 2;
}

}  // namespace

// Shows the command the launcher would start for PROGRAM ARG...: the program
// path, then each element of the argument list, one JSON string a line. The
// macOS launcher unless --platform linux. Nothing is started and no file is
// touched (the stop file stays as it is).
int LauncherCommand(Args args) {
  bool as_root = false;
  std::string platform = "darwin";
  std::size_t i = 0;
  bool separator = false;
  while (i < args.size() && !separator) {
    const std::string& a = args[i++];
    if (a == "--") {
      separator = true;
    } else if (a == "--as-root") {
      as_root = true;
    } else if (a == "--platform" && i < args.size()) {
      platform = args[i++];
      if (platform != "darwin" && platform != "linux") return LauncherUsage();
    } else {
      return LauncherUsage();
    }
  }
  if (!separator || i >= args.size()) return LauncherUsage();

  platform::Command cmd =
      platform::MakeCommand(args[i], std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()));
  platform::LauncherOptions options;
  options.is_root = [as_root] { return as_root; };
  options.keep_stop_file = true;
  std::unique_ptr<platform::Launcher> launcher = platform == "linux"
                                                     ? platform::NewLinuxLauncher(std::move(options))
                                                     : platform::NewMacLauncher(std::move(options));
  launcher->PrepareCmd(cmd);

  std::cout << json::Dump(json::Json(cmd.path)) << "\n";
  for (const std::string& a : cmd.args) std::cout << json::Dump(json::Json(a)) << "\n";
  return 0;
}

}  // namespace mirakon::diag
