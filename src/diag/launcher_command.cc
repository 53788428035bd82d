#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/product.h"
#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "diag/commands.h"
#include "platform/launcher.h"
#include "platform/process.h"

namespace mirakon::diag {
namespace {

int LauncherUsage() {
  std::fputs(
      "usage: mirakon-diag launcher [--as-root] [--platform darwin|linux] [--state-dir DIR]\n"
      "                             [--config-digest HEX] [--app-pid PID] -- PROGRAM ARG...\n"
      "  --state-dir DIR      the root-owned folder the script uses (default: the system's)\n"
      "  --config-digest HEX  SHA-256 of the configuration (default: of the file after -c now)\n"
      "  --app-pid PID        the process whose end stops the core (default: this one, which\n"
      "                       ends at once: give a live one to run the printed command)\n",
      stderr);
  return 2;
}

// The value after the last "-c" that has one; empty when none.
std::string ConfigArg(const std::vector<std::string>& args) {
  std::string value;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-c") value = args[i + 1];
  }
  return value;
}

}  // namespace

// Shows the command the launcher would start for PROGRAM ARG...: the program
// path, then each element of the argument list, one JSON string a line. The
// macOS launcher unless --platform linux. Nothing is started and no file is
// touched (the stop file stays as it is).
int LauncherCommand(Args args) {
  bool as_root = false;
  std::string platform = "darwin";
  std::optional<std::string> state_dir;
  std::optional<std::string> digest;
  int app_pid = 0;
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
    } else if (a == "--state-dir" && i < args.size()) {
      state_dir = args[i++];
    } else if (a == "--config-digest" && i < args.size()) {
      digest = args[i++];
    } else if (a == "--app-pid" && i < args.size()) {
      const std::string& pid = args[i++];
      if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) {
        return LauncherUsage();
      }
      app_pid = std::stoi(pid);
    } else {
      return LauncherUsage();
    }
  }
  if (!separator || i >= args.size()) return LauncherUsage();

  platform::Command cmd =
      platform::MakeCommand(args[i], std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()));
  if (!digest) {
    // What the configuration holds now, as the app would have written it.
    const std::string config = ConfigArg(cmd.args);
    auto text = config.empty() ? Result<std::string>(Error("no -c CONFIG")) : files::Read(config);
    digest = text ? Sha256Hex(*text) : "";
  }
  platform::LauncherOptions options;
  options.is_root = [as_root] { return as_root; };
  options.keep_stop_file = true;
  options.app_pid = app_pid;
  options.admin_prompt = app::AdminPrompt();
  options.state_dir = state_dir;
  std::unique_ptr<platform::Launcher> launcher = platform == "linux"
                                                     ? platform::NewLinuxLauncher(std::move(options))
                                                     : platform::NewMacLauncher(std::move(options));
  if (Status st = launcher->PrepareCmd(cmd, *digest); !st) {
    std::fprintf(stderr, "launcher: %s\n", st.error().text().c_str());
    return 1;
  }

  std::cout << json::Dump(json::Json(cmd.path)) << "\n";
  for (const std::string& a : cmd.args) std::cout << json::Dump(json::Json(a)) << "\n";
  return 0;
}

}  // namespace mirakon::diag
