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
#include "runner/health_json.h"
#include "runner/route_decode.h"
#include "runner/route_report.h"
#include "runner/routes.h"

namespace mirakon::diag {
namespace {

constexpr const char* kUsage = "usage: mirakon-diag routes [--health JSON] FILE...\n";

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

struct RoutesArgs {
  std::optional<runner::Health> health;
  std::vector<std::string> files;
};

int BadArguments(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "routes: %s\n", why.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// Options may stand before or after the files; "--" ends them.
std::optional<RoutesArgs> Parse(Args args, std::string& why) {
  RoutesArgs out;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
      continue;
    }
    if (options && a.size() > 1 && a[0] == '-') {
      std::optional<std::string> value;
      if (a == "--health") {
        if (i + 1 >= args.size()) {
          why = "--health needs a value";
          return std::nullopt;
        }
        value = args[++i];
      } else if (a.rfind("--health=", 0) == 0) {
        value = a.substr(9);
      } else {
        why = "unknown option " + a;
        return std::nullopt;
      }
      auto health = runner::ParseHealthJson(*value);
      if (!health) {
        why = health.error().text();
        return std::nullopt;
      }
      out.health = *health;
      continue;
    }
    out.files.push_back(a);
  }
  if (out.files.empty()) {
    why = "no FILE given";
    return std::nullopt;
  }
  return out;
}

}  // namespace

int RoutesCommand(Args args) {
  std::string why;
  auto parsed = Parse(args, why);
  if (!parsed) return BadArguments(why);

  // Every file is read before anything is printed, so a file that cannot be
  // read leaves standard output empty.
  std::vector<std::string> bodies;
  for (const std::string& path : parsed->files) {
    auto body = files::Read(path, {.max_bytes = kMaxFileBytes});
    if (!body) {
      std::fprintf(stderr, "routes: %s\n", body.error().text().c_str());
      return 1;
    }
    bodies.push_back(std::move(*body));
  }

  SetClock clock;
  runner::Health health;
  if (parsed->health) {
    health = *parsed->health;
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
