// mirakon-diag report: the record an error report of TYPE would queue, with
// standard input as its detail. Nothing is queued or sent, and nothing is
// written anywhere.

#include <sys/utsname.h>

#include <cstdio>
#include <string>

#include "app/build_info.h"
#include "app/paths.h"
#include "app/settings.h"
#include "base/files.h"
#include "diag/commands.h"
#include "diag/report_args.h"
#include "platform/host.h"
#include "report/report.h"
#include "report/reporter.h"
#include "report/tail.h"

namespace mirakon::diag {
namespace {

constexpr int kTailLines = 40;

// The operating system's own name for itself: PRETTY_NAME from os-release on
// Linux, else the kernel's name and release. macOS asks the desktop layer,
// which this program does not have, so it stays empty there.
std::string OsVersion(platform::Os os) {
  if (os != platform::Os::kLinux) return "";
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = files::Read(path);
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!line.starts_with("PRETTY_NAME=")) continue;
      line.remove_prefix(12);
      if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
          line.back() == line.front()) {
        line = line.substr(1, line.size() - 2);
      }
      if (!line.empty()) return std::string(line);
    }
  }
  struct utsname u;
  if (::uname(&u) == 0) return std::string(u.sysname) + " " + u.release;
  return "";
}

// The install id from the settings file, read only: a missing or unreadable
// file gives an empty id, and nothing is created.
std::string InstallID(platform::Os os) {
  const std::string dir = app::DataDir(os, platform::ReadEnvironment());
  auto text = files::Read(files::Join(dir, "settings.json"));
  if (!text) return "";
  return app::DecodeSettings(*text, app::Settings{}).install_id;
}

}  // namespace

int ReportCommand(Args args) {
  auto parsed = ParseReportArgs(args, /*allow_tail=*/true);
  if (!parsed || parsed->positional.size() != 1) {
    std::fputs("usage: mirakon-diag report TYPE [--secret S]... [--tail FILE] < DETAIL\n", stderr);
    return 2;
  }
  const platform::Os os = platform::HostOs();
  report::ReporterOptions options = report::ReporterOptions::FromBuild();
  options.platform = std::string(platform::PlatformWord(os));
  options.client_version = app::kClientVersion;
  options.core_version = app::kCoreVersion;
  options.os_version = OsVersion(os);
  options.install_id = InstallID(os);
  report::Reporter reporter(options);
  reporter.SetSecrets(parsed->secrets);
  if (parsed->tail) {
    reporter.SetTail([path = *parsed->tail] { return report::TailFile(path, kTailLines); });
  }
  const std::string record =
      report::EncodeReport(reporter.Build(parsed->positional[0], ReadAllStdin()));
  std::fwrite(record.data(), 1, record.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace mirakon::diag
