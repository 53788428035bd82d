/*
 * Builds each log line in full before one fwrite and a flush; INFO lines go to standard output and
 * every other level to standard error.
 */
#include "log.h"

#include <time.h>

#include <cstdio>

#include <fmt/format.h>

namespace mirakon::fakes::standin {

double Logger::Uptime() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Logger::Raw(std::string_view text) {
  std::string line = fmt::format("{}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Logger::Line(std::string_view level, std::string_view text) const {
  std::string line;
  if (timestamp_) {
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%z %Y-%m-%d %H:%M:%S", &local);
    line = fmt::format("{} {} {}\n", stamp, level, text);
  } else {
    // Uptime is truncated to whole seconds and padded to four digits: 12.7 s gives "INFO[0012]".
    line = fmt::format("{}[{:04}] {}\n", level, static_cast<long>(Uptime()), text);
  }
  std::FILE* to = level == "INFO" ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}

}  // namespace mirakon::fakes::standin
