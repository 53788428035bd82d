// Lives on the main thread (start-up runs before any other thread exists).
//
// The start-up steps shared by both modes: where the program is, where its
// files live, the settings, the runner and the bypass list.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "app/settings.h"
#include "platform/host.h"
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

struct Shell {
  Paths paths;
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<runner::Runner> runner;
};

// Creates the data folder (0700; failure ignored), loads the settings (may
// write settings.json with a new install id), creates the runner and makes
// sure the bypass list exists.
Shell StartUp(Paths paths, platform::Os os);

// Import mode: reads the value as a file if it names a readable one, else
// takes it as the profile text; stores the profile. Returns the exit status
// after writing "profile imported" to `out` or "import failed: <error>" to
// `err`.
int RunImport(runner::Runner& runner, const std::string& value, std::FILE* out, std::FILE* err);

}  // namespace mirakon::app
