// mirakon-vpn: the menu-bar VPN client.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/crash_handler.h"
#include "app/menu_bar.h"
#include "app/start_at_login.h"
#include "app/startup.h"
#include "platform/desktop.h"

namespace {

// Returns "" when getcwd fails, for example when the path does not fit in 4096 bytes.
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
  // With no options, the parser's text and status end the process before any start-up work.
  if (!cl.options) {
    std::fputs(cl.stderr_text.c_str(), stderr);
    return cl.exit_status;
  }

  const platform::Os os = platform::HostOs();
  std::string raw_exe = platform::RawExecutablePath();
  // Uses argv[0] only when the platform gives no path and argv has an entry.
  if (raw_exe.empty() && argc > 0) raw_exe = argv[0];
  // Armed during start-up; disarmed before the runner and the reporter it
  // uses go away.
  app::CrashHandler crash;
  const platform::Environment env = platform::ReadEnvironment();
  app::Shell shell = app::StartUp(
      app::ResolvePaths(raw_exe, WorkingDirectory(), os, env), os,
      {.os_version = platform::NewHostDesktop()->OsVersion(), .crash = &crash});

  if (!cl.options->import.empty()) {
    // An import run never shows the menu bar; the return destroys shell before crash, so Disarm
    // comes first.
    int status = app::RunImport(*shell.runner, cl.options->import, stdout, stderr);
    crash.Disarm();
    return status;
  }
  // Built from the resolved executable path, and it lives until main returns, past the event loop
  // that uses it.
  std::unique_ptr<platform::Autostart> login_entry = app::NewLoginEntry(shell.paths.exe, env);
  app::MenuBarContext ctx{
      .connection = shell.connection.get(),
      .settings = shell.settings.get(),
      .reporter = shell.reporter.get(),
      .data_dir = shell.paths.data_dir,
      .connect_at_start = cl.options->connect,
      .login_entry = login_entry.get(),
      .argc = argc,
      .argv = argv,
  };
  int status = app::RunMenuBarMode(ctx);
  crash.Disarm();
  return status;
}
