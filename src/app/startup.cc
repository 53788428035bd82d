#include "app/startup.h"

#include "app/paths.h"
#include "base/files.h"
#include "report/install_id.h"
#include "runner/bypass.h"

namespace mirakon::app {

std::string Paths::Settings() const { return files::Join(data_dir, "settings.json"); }
std::string Paths::Bypass() const { return files::Join(data_dir, "bypass.txt"); }

Paths ResolvePaths(std::string_view raw_exe, std::string_view cwd, platform::Os os,
                   const platform::Environment& env) {
  Paths p;
  p.exe = platform::AbsoluteExecutablePath(raw_exe, cwd);
  p.exe_dir = files::Dir(p.exe);
  p.install_dir = InstallDirFromExe(p.exe);
  p.data_dir = DataDir(os, env);
  p.core_bin = files::Join(p.exe_dir, "sing-box");
  return p;
}

Shell StartUp(Paths paths, platform::Os os) {
  Shell shell;
  // Without the folder nothing persists, but the program still runs.
  (void)files::MakeDirs(paths.data_dir);
  shell.settings = std::make_unique<SettingsStore>(paths.Settings());
  shell.settings->Load(report::NewInstallID);
  shell.runner = std::make_unique<runner::Runner>(runner::Runner::Options{
      .install_dir = paths.install_dir,
      .data_dir = paths.data_dir,
      .platform = std::string(platform::PlatformWord(os)),
      .core_bin = paths.core_bin,
  });
  shell.runner->SetMode(shell.settings->Get().mode);
  runner::EnsureBypassFile(paths.Bypass());
  shell.paths = std::move(paths);
  return shell;
}

int RunImport(runner::Runner& runner, const std::string& value, std::FILE* out, std::FILE* err) {
  auto profile = runner.ImportProfile(files::ContentOrText(value));
  if (!profile) {
    std::fprintf(err, "import failed: %s\n", profile.error().text().c_str());
    return 1;
  }
  std::fputs("profile imported\n", out);
  return 0;
}

}  // namespace mirakon::app
