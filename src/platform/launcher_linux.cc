#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher.h"

namespace mirakon::platform {
namespace {

// Run by pkexec as root. pkexec passes arguments through untouched, so the
// values arrive as positional parameters and need no quoting: $1 log path,
// $2 stop path, $3 this program's process id, then the core's command. Like
// the macOS script it ends the core when the stop file appears or when this
// program is gone. It leaves DNS alone: the core's virtual interface takes
// the system's queries itself, and there is no one tool to save and restore
// resolver settings across Linux systems.
constexpr std::string_view kLinuxScript =
    R"(L=$1; F=$2; P=$3; shift 3; rm -f "$F")" "\n"
    R"("$@" >>"$L" 2>&1 & S=$!)" "\n"
    R"(while kill -0 "$S" 2>/dev/null; do if [ -e "$F" ] || ! kill -0 "$P" 2>/dev/null; then kill "$S"; break; fi; sleep 1; done)" "\n"
    R"(wait "$S"; rm -f "$F")" "\n";

class LinuxLauncher final : public StopFileLauncher {
 public:
  explicit LinuxLauncher(LauncherOptions options)
      : StopFileLauncher(std::move(options), "pkexec", "/usr/bin/pkexec") {}

 private:
  std::vector<std::string> RunnerArgs(const Command& core, const Launch& launch) const override {
    std::vector<std::string> args = {
        "/bin/sh", "-c", std::string(kLinuxScript), "mirakon-launcher",
        launch.log_path, launch.stop_path, std::to_string(launch.app_pid),
    };
    if (core.args.empty()) {
      args.push_back(core.path);
    } else {
      args.insert(args.end(), core.args.begin(), core.args.end());
    }
    return args;
  }
};

}  // namespace

std::unique_ptr<Launcher> NewLinuxLauncher(LauncherOptions options) {
  return std::make_unique<LinuxLauncher>(std::move(options));
}

}  // namespace mirakon::platform
