/*
 * Builds the reporter's options and report tails, and runs menu-bar mode's two delivery threads.
 * The options use the build defaults, the reports folder under the data folder, both version
 * constants and the install id as loaded. The options also carry a hook that reads the
 * error-report switch on each call. A report tail is the connection's probe summary followed by
 * its log tail. Stop joins only the threads that exist, so it can run after Start, without Start,
 * or twice.
 */
#include "app/report_wiring.h"

#include <utility>

#include "app/product.h"
#include "app/version.h"
#include "base/files.h"
#include "report/tail.h"

namespace mirakon::app {

report::ReporterOptions ShellReporterOptions(const std::string& data_dir,
                                             std::string_view platform_word,
                                             std::string os_version, SettingsStore& settings) {
  report::ReporterOptions o = report::ReporterOptions::FromBuild();
  o.dir = files::Join(data_dir, kReportsFolder);
  o.platform = std::string(platform_word);
  o.client_version = kClientVersion;
  o.core_version = kCoreVersion;
  o.os_version = std::move(os_version);
  o.install_id = settings.Get().install_id;
  // The lambda keeps a reference to the store and reads the switch at each call, so a menu change
  // applies to the next report without rebuilding the options.
  o.enabled = [&settings] { return settings.Get().error_reporting; };
  return o;
}

std::vector<std::string> ReportTail(Connection& connection) {
  std::vector<std::string> lines{connection.ProbeSummary()};
  for (auto& line : report::TailFile(connection.LogPath(), kReportTailLines)) {
    lines.push_back(std::move(line));
  }
  return lines;
}

ReportDelivery::~ReportDelivery() { Stop(); }

void ReportDelivery::Start() {
  // While the loop thread is held, a repeated Start does nothing.
  if (loop_.joinable()) return;
  loop_ = std::thread([this] { reporter_.Loop(&stop_); });
  first_flush_ = std::thread([this] { reporter_.Flush(); });
}

void ReportDelivery::Stop() {
  // The loop is handed stop_, so raising it first is what lets the join below return.
  stop_.Stop();
  if (loop_.joinable()) loop_.join();
  if (first_flush_.joinable()) first_flush_.join();
}

}  // namespace mirakon::app
