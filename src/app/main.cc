// mirakon-vpn: the menu-bar VPN client.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/menu_bar.h"
#include "app/startup.h"

namespace {

std::string WorkingDirectory() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "";
  return buf.data();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mirakon;
  const std::vector<std::string> args(argv, argv + argc);
  app::ParseOutcome cl = app::ParseCommandLine(args);
  if (!cl.options) {
    std::fputs(cl.stderr_text.c_str(), stderr);
    return cl.exit_status;
  }

  const platform::Os os = platform::HostOs();
  std::string raw_exe = platform::RawExecutablePath();
  if (raw_exe.empty() && argc > 0) raw_exe = argv[0];
  app::Shell shell = app::StartUp(
      app::ResolvePaths(raw_exe, WorkingDirectory(), os, platform::ReadEnvironment()), os);

  if (!cl.options->import.empty()) {
    return app::RunImport(*shell.runner, cl.options->import, stdout, stderr);
  }
  app::MenuBarContext ctx{
      .runner = shell.runner.get(), .settings = shell.settings.get(), .argc = argc, .argv = argv};
  return app::RunMenuBarMode(ctx);
}
