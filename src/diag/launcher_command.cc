#include <algorithm>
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
#include "diag/flags.h"
#include "platform/launcher.h"
#include "platform/process.h"

namespace mirakon::diag {

const std::string_view kLauncherUsage =
    "launcher [--as-root] [--platform darwin|linux] [--state-dir DIR] [--config-digest HEX]\n"
    "                             [--app-pid PID] -- PROGRAM ARG...\n"
    "  --state-dir DIR      the root-owned folder the script uses (default: the system's)\n"
    "  --config-digest HEX  SHA-256 of the configuration (default: of the file after -c now)\n"
    "  --app-pid PID        the process whose end stops the core (default: this one, which\n"
    "                       ends at once: give a live one to run the printed command)";

namespace {

constexpr FlagDef kFlags[] = {
    {"as-root", false}, {"platform", true}, {"state-dir", true},
    {"config-digest", true}, {"app-pid", true},
};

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
  // The core's own arguments ("-c", "-D") follow "--" and are never read as
  // options here.
  const auto separator = std::find(args.begin(), args.end(), "--");
  if (separator == args.end()) return UsageError("launcher", "-- PROGRAM ARG... missing", kLauncherUsage);
  const std::vector<std::string> own(args.begin(), separator);
  const std::vector<std::string> core(separator + 1, args.end());
  auto flags = ParseFlags(own, kFlags, "launcher", kLauncherUsage);
  if (!flags) return 2;
  if (!flags->positional.empty()) {
    return UsageError("launcher", "unexpected argument " + flags->positional.front(), kLauncherUsage);
  }
  if (core.empty()) return UsageError("launcher", "-- PROGRAM ARG... missing", kLauncherUsage);

  const bool as_root = flags->Last("as-root") == "true";
  const std::string platform = flags->Last("platform").value_or("darwin");
  if (platform != "darwin" && platform != "linux") {
    return UsageError("launcher", "--platform takes darwin or linux", kLauncherUsage);
  }
  int app_pid = 0;
  if (auto pid = flags->Last("app-pid")) {
    if (pid->empty() || pid->size() > 9 || pid->find_first_not_of("0123456789") != std::string::npos) {
      return UsageError("launcher", "--app-pid takes a process id", kLauncherUsage);
    }
    app_pid = std::stoi(*pid);
  }
  std::optional<std::string> digest = flags->Last("config-digest");

  platform::Command cmd =
      platform::MakeCommand(core.front(), std::vector<std::string>(core.begin() + 1, core.end()));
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
  options.state_dir = flags->Last("state-dir");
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
