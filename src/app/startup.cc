/*
 * Resolves the program's paths and builds the Shell in dependency order: data folder, settings,
 * reporter, crash handler, launcher, runner, connection, report tail and bypass list. Later parts
 * hold raw pointers or references to earlier ones. Shell's member order and its destructor, which
 * clears the reporter's tail and waits for its tasks, keep the runner alive while reporter tasks
 * may still ask for a log tail. RunImport serves import mode against a runner and turns the
 * outcome into an exit status.
 */
#include "app/startup.h"

#include "app/paths.h"
#include "app/product.h"
#include "app/report_wiring.h"
#include "app/runner_connection.h"
#include "app/product.h"
#include "base/files.h"
#include "report/install_id.h"
#include "runner/bypass.h"
#include "runner/report_sink.h"

namespace mirakon::app {

std::string Paths::SettingsPath() const { return files::Join(data_dir, kSettingsFile); }
std::string Paths::BypassPath() const { return files::Join(data_dir, kBypassFile); }

Paths ResolvePaths(std::string_view raw_exe, std::string_view cwd, platform::Os os,
                   const platform::Environment& env) {
  Paths p;
  p.exe = platform::AbsoluteExecutablePath(raw_exe, cwd);
  p.exe_dir = files::Dir(p.exe);
  p.install_dir = InstallDir(os, p.exe);
  p.data_dir = DataDir(os, env);
  p.core_bin = CoreBin(os, p.exe_dir);
  return p;
}

Shell::~Shell() {
  // A moved-from Shell holds a null reporter, so its destructor does nothing.
  if (reporter == nullptr) return;
  reporter->SetTail({});
  reporter->WaitForTasks();
}

Shell StartUp(Paths paths, platform::Os os, StartUpOptions options) {
  Shell shell;
  // Without the folder nothing persists, but the program still runs.
  (void)files::MakeDirs(paths.data_dir);
  shell.settings = std::make_unique<SettingsStore>(paths.SettingsPath());
  // Settings load before the reporter exists, so its options carry the install id as read or newly
  // generated and written.
  shell.settings->Load(report::NewInstallID);
  const std::string platform_word(platform::PlatformWord(os));
  shell.reporter = std::make_unique<report::Reporter>(ShellReporterOptions(
      paths.data_dir, platform_word, std::move(options.os_version), *shell.settings));
  // The crash handler is armed only after it has a reporter to send to.
  if (options.crash != nullptr) {
    options.crash->SetReporter(shell.reporter.get());
    options.crash->Arm();
  }
  platform::LauncherOptions launcher_options;
  launcher_options.admin_prompt = AdminPrompt();
  shell.launcher = platform::NewHostLauncher(std::move(launcher_options));
  shell.runner = std::make_unique<runner::Runner>(runner::Runner::Options{
      .install_dir = paths.install_dir,
      .data_dir = paths.data_dir,
      .platform = platform_word,
      .core_bin = paths.core_bin,
      .reporter = runner::ReportSinkFor(*shell.reporter),
      .launcher = shell.launcher.get(),
  });
  // The stored mode reaches the runner before any connect; an empty mode is passed on as it is.
  shell.runner->SetMode(shell.settings->Get().mode);
  if (options.crash != nullptr) {
    // The lambda captures the raw runner pointer, which stays valid as long as the Shell that owns
    // the runner.
    options.crash->SetStopCore([runner = shell.runner.get()] { runner->Stop(); });
  }
  shell.connection = std::make_unique<RunnerConnection>(*shell.runner, *shell.launcher);
  // The tail hook holds a raw pointer to the connection; ~Shell replaces it with an empty hook
  // before any member is destroyed.
  shell.reporter->SetTail([connection = shell.connection.get()] { return ReportTail(*connection); });
  runner::EnsureBypassFile(paths.BypassPath());
  shell.paths = std::move(paths);
  return shell;
}

int RunImport(runner::Runner& runner, const std::string& value, std::FILE* out, std::FILE* err) {
  auto profile = runner.ImportProfile(files::ContentOrText(value));
  if (!profile) {
    // On failure nothing goes to `out`, and the exit status is 1.
    std::fprintf(err, "import failed: %s\n", profile.error().text().c_str());
    return 1;
  }
  std::fputs("profile imported\n", out);
  return 0;
}

}  // namespace mirakon::app
