// Thread safety: ShellReporterOptions and ReportTail: any thread (the hooks
// they make are called from the reporter's tasks). ReportDelivery: Start and
// Stop on the main thread.
//
// How the shell wires the one error reporter: its identity, the hook that
// asks the settings whether reports may go out, the recent lines attached
// to every report, and the delivery tasks of menu-bar mode.
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/connection.h"
#include "app/settings.h"
#include "base/clock.h"
#include "report/reporter.h"

namespace mirakon::app {

// How many lines of core.log go with a report.
inline constexpr int kReportTailLines = 40;

// The build's collectors and token; the queue in <data_dir>/reports; the
// platform word, both versions, `os_version` and the install id as loaded;
// Enabled reads the error-report switch under the settings lock.
// REQUIRES: `settings` outlives the reporter.
report::ReporterOptions ShellReporterOptions(const std::string& data_dir,
                                             std::string_view platform_word,
                                             std::string os_version, SettingsStore& settings);

// The lines attached to a report: the summary of the last check first, then
// the last kReportTailLines lines of the core's log. Takes only the
// connection's own lock.
std::vector<std::string> ReportTail(Connection& connection);

// Menu-bar mode's two reporter tasks: the periodic delivery loop and one
// flush of what earlier runs left queued.
class ReportDelivery {
 public:
  // REQUIRES: `reporter` outlives this object.
  explicit ReportDelivery(report::Reporter& reporter) : reporter_(reporter) {}
  // Stops and joins, as Stop does.
  ~ReportDelivery();
  ReportDelivery(const ReportDelivery&) = delete;
  ReportDelivery& operator=(const ReportDelivery&) = delete;

  void Start();
  // Raises the loop's stop signal without waiting: the quit item runs on
  // the UI thread, which must not wait for a delivery under way.
  void Raise() { stop_.Stop(); }
  // Raises the loop's stop signal (the loop ends without a last delivery;
  // queued reports stay on disk) and joins both tasks. The first flush
  // ends after its current request.
  void Stop();

 private:
  report::Reporter& reporter_;
  StopSignal stop_;
  std::thread loop_;
  std::thread first_flush_;
};

}  // namespace mirakon::app
