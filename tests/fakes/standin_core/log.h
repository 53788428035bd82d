// Thread safety: any thread; each line is one write to its stream.
//
// Log lines in the core's plain-text layout. Without time stamps a line reads
// "INFO[0012] text" (seconds since start); with them
// "+0800 2026-01-02 15:04:05 INFO text". Informational lines go to standard
// output and warnings and worse to standard error, so that tests see both
// streams reach the log file.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirakon::fakes::standin {

class Logger {
 public:
  Logger() : start_(std::chrono::steady_clock::now()) {}

  // Switches to the time-stamped layout; call before other threads log.
  void set_timestamp(bool on) { timestamp_ = on; }

  void Info(std::string_view text) const { Line("INFO", text); }
  void Warn(std::string_view text) const { Line("WARN", text); }
  void Error(std::string_view text) const { Line("ERROR", text); }
  void Fatal(std::string_view text) const { Line("FATAL", text); }

  // Writes `text` and a line end to standard error as it is.
  static void Raw(std::string_view text);

  // Seconds since the logger was made.
  double Uptime() const;

 private:
  void Line(std::string_view level, std::string_view text) const;

  const std::chrono::steady_clock::time_point start_;
  bool timestamp_ = false;
};

}  // namespace mirakon::fakes::standin
