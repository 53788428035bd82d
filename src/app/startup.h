// Lives on the main thread (start-up runs before any other thread exists).
//
// The start-up steps shared by both modes: where the program is, where its
// files live, the settings, the runner and the bypass list.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "app/connection.h"
#include "app/crash_handler.h"
#include "app/settings.h"
#include "platform/host.h"
#include "platform/launcher.h"
#include "report/reporter.h"
#include "runner/runner.h"

namespace mirakon::app {

struct Paths {
  std::string exe;          // as the system started it, made absolute
  std::string exe_dir;
  std::string install_dir;  // holds "rulesets"
  std::string data_dir;
  std::string core_bin;     // "sing-box" beside the executable

  std::string SettingsPath() const;
  std::string BypassPath() const;
};

// Pure: computes every path from what the system told us.
Paths ResolvePaths(std::string_view raw_exe, std::string_view cwd, platform::Os os,
                   const platform::Environment& env);

// What start-up creates, in the order it does: each part may use the ones
// before it, and they go in the reverse order.
struct Shell {
  Shell() = default;
  Shell(Shell&&) = default;
  // Joins the reporter's tasks before the runner they may ask for the log
  // tail goes away.
  ~Shell();

  Paths paths;
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<report::Reporter> reporter;
  std::unique_ptr<platform::Launcher> launcher;
  std::unique_ptr<runner::Runner> runner;
  std::unique_ptr<Connection> connection;  // the menu's view of the runner
};

struct StartUpOptions {
  std::string os_version;  // the reporter's operating-system text
  // Armed once the reporter exists and told how to stop the core once the
  // runner does; may be null (tests).
  CrashHandler* crash = nullptr;
};

// Creates the data folder (0700; failure ignored), loads the settings (may
// write settings.json with a new install id), creates the reporter with its
// identity and switch, arms the crash handler, creates the launcher and the
// runner (reporting to the reporter), gives the reporter its log tail and
// makes sure the bypass list exists.
Shell StartUp(Paths paths, platform::Os os, StartUpOptions options = {});

// Import mode: reads the value as a file if it names a readable one, else
// takes it as the profile text; stores the profile. Returns the exit status
// after writing "profile imported" to `out` or "import failed: <error>" to
// `err`.
int RunImport(runner::Runner& runner, const std::string& value, std::FILE* out, std::FILE* err);

}  // namespace mirakon::app
