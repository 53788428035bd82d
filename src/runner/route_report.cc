#include "runner/route_report.h"

#include <ctime>

#include <fmt/format.h>

#include "base/utf8.h"

namespace mirakon::runner {
namespace {

constexpr std::string_view kIdeographicSpace = "\u3000";
constexpr std::size_t kWayWidth = 4;

// "2025-03-07 09:05:00" in the zone TZ names.
std::string LocalTime(TimePoint t) {
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  // Only a time beyond the calendar's range fails; the report never does.
  if (localtime_r(&secs, &tm) == nullptr) return "0000-00-00 00:00:00";
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Characters, not bytes or columns: a broken byte counts as one, as the
// padding of the core's own tools does.
std::size_t CharCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    std::size_t size = 1;
    utf8::Decode(s, i, &size);
    i += size;
  }
  return n;
}

const char* Mark(bool ok) { return ok ? "✓" : "✗"; }

}  // namespace

std::string RouteReport(const std::vector<Route>& routes, const Health& health,
                        std::string_view filter, TimePoint now) {
  std::string out = fmt::format("SorellVPN 连接走向（{}）\n", LocalTime(now));
  if (health.at != TimePoint{}) {
    out += fmt::format("最近检测：服务器 {}{}国外(经VPN) {}{}国内(直连) {}", Mark(health.core),
                       kIdeographicSpace, Mark(health.foreign), kIdeographicSpace, Mark(health.cn));
    if (health.latency_ms >= 0) out += fmt::format("{}延迟 {} ms", kIdeographicSpace, health.latency_ms);
    out += '\n';
  }
  out += "\n走向   次数  网址\n";
  bool any = false;
  for (const Route& r : routes) {
    if (!filter.empty() && r.host.find(filter) == std::string::npos) continue;
    any = true;
    out += r.via;
    for (std::size_t n = CharCount(r.via); n < kWayWidth; ++n) out += ' ';
    out += fmt::format(" {:5d}  ", r.count);
    out += r.host;
    out += '\n';
  }
  if (!any) out += "（还没有记录：先打开要检查的网站，再来看）\n";
  return out;
}

std::string ProbeSummary(const Health& health, TimePoint now) {
  // The title and check lines never depend on the routes, so none are
  // formatted only to be cut off.
  const std::string report = RouteReport({}, health, "", now);
  const std::size_t cut = report.find("\n\n");
  return cut == std::string::npos ? report : report.substr(0, cut);
}

}  // namespace mirakon::runner
