// mirakon-diag routes: the route report for replies of the core's control
// interface saved as files, folded in order as the poller would fold them.

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "diag/commands.h"
#include "diag/flags.h"
#include "runner/health_json.h"
#include "runner/route_decode.h"
#include "runner/route_report.h"
#include "runner/routes.h"

namespace mirakon::diag {
namespace {

// 2026-01-01 00:00:00 UTC: file k is merged k seconds after it, so the
// output does not depend on when the tool runs.
const TimePoint kBase = TimePoint(std::chrono::seconds(1767225600));

// Replies as large as the poller accepts.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

// A clock that stands where it is put; nothing here sleeps.
class SetClock final : public Clock {
 public:
  TimePoint Now() override { return now_; }
  MonoTime MonoNow() override { return MonoTime{}; }
  bool SleepUntil(MonoTime, StopSignal*) override { return false; }
  void Set(TimePoint t) { now_ = t; }

 private:
  TimePoint now_ = kBase;
};

constexpr FlagDef kFlags[] = {{"health", true}};

}  // namespace

const std::string_view kRoutesUsage = "routes [--health JSON] FILE...";

int RoutesCommand(Args args) {
  auto parsed = ParseFlags(args, kFlags, "routes", kRoutesUsage);
  if (!parsed) return 2;
  std::optional<runner::Health> stored;
  if (auto text = parsed->Last("health")) {
    auto health = runner::ParseHealthJson(*text);
    if (!health) return UsageError("routes", health.error().text(), kRoutesUsage);
    stored = *health;
  }
  if (parsed->positional.empty()) return UsageError("routes", "no FILE given", kRoutesUsage);

  // Every file is read before anything is printed, so a file that cannot be
  // read leaves standard output empty.
  std::vector<std::string> bodies;
  for (const std::string& path : parsed->positional) {
    auto body = files::Read(path, {.max_bytes = kMaxFileBytes});
    if (!body) {
      std::fprintf(stderr, "routes: %s\n", body.error().text().c_str());
      return 1;
    }
    bodies.push_back(std::move(*body));
  }

  SetClock clock;
  runner::Health health;
  if (stored) {
    health = *stored;
    health.at = clock.Now();
  }
  runner::RouteLog log(clock);
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    clock.Set(kBase + std::chrono::seconds(k + 1));
    // A body that does not decode is dropped, as the poller drops it.
    if (auto reply = runner::DecodeConnections(bodies[k])) log.Add(reply->connections);
  }

  const std::string report = runner::RouteReport(log.List(), health, "", clock.Now());
  if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "routes: write standard output: %s\n", ErrnoText(errno).c_str());
    return 1;
  }
  return 0;
}

}  // namespace mirakon::diag
