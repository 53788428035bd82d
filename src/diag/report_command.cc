// mirakon-diag report: the record an error report of TYPE would queue, with
// standard input as its detail. Nothing is queued or sent, and nothing is
// written anywhere.

#include <cstdio>
#include <string>

#include "app/paths.h"
#include "app/product.h"
#include "app/settings.h"
#include "app/version.h"
#include "base/files.h"
#include "diag/commands.h"
#include "diag/flags.h"
#include "diag/report_args.h"
#include "platform/desktop.h"
#include "platform/host.h"
#include "report/report_record.h"
#include "report/reporter.h"
#include "report/tail.h"

namespace mirakon::diag {
namespace {

constexpr int kTailLines = 40;

// The install id from the settings file, read only: a missing or unreadable
// file gives an empty id, and nothing is created.
std::string InstallID(platform::Os os) {
  const std::string dir = app::DataDir(os, platform::ReadEnvironment());
  auto text = files::Read(files::Join(dir, app::kSettingsFile), files::kDataFile);
  if (!text) return "";
  return app::DecodeSettings(*text, app::Settings{}).install_id;
}

}  // namespace

const std::string_view kReportUsage = "report TYPE [--secret S]... [--tail FILE] < DETAIL";

int ReportCommand(Args args) {
  auto parsed = ParseReportArgs(args, /*allow_tail=*/true, "report", kReportUsage);
  if (!parsed) return 2;
  if (parsed->positional.size() != 1) {
    return UsageError("report", "one TYPE required", kReportUsage);
  }
  const platform::Os os = platform::HostOs();
  report::ReporterOptions options = report::ReporterOptions::FromBuild();
  options.platform = std::string(platform::PlatformWord(os));
  options.client_version = app::kClientVersion;
  options.core_version = app::kCoreVersion;
  options.os_version = platform::NewHostDesktop()->OsVersion();
  options.install_id = InstallID(os);
  report::Reporter reporter(options);
  reporter.SetSecrets(parsed->secrets);
  if (parsed->tail) {
    reporter.SetTail([path = *parsed->tail] { return report::TailFile(path, kTailLines); });
  }
  const std::string record =
      report::EncodeRecord(reporter.Build(parsed->positional[0], ReadAllStdin()));
  std::fwrite(record.data(), 1, record.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace mirakon::diag
