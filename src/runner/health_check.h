// Thread safety: any thread. A HealthChecker keeps no state of its own;
// each check is one independent HTTP exchange, and no lock is held while it
// runs.
//
// One cycle of connectivity checks: through the core's own proxy port, then
// a foreign site and a mainland-China site directly. The Runner's part
// (storing the result, the state, reports, the loop) is in health_check.cc
// too.
#pragma once

#include <chrono>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "net/http_client.h"
#include "runner/health.h"
#include "runner/start_config.h"

namespace mirakon::runner {

// The four check endpoints, plain HTTP, asked in this order.
struct ProbeUrls {
  std::string core;       // abroad, answers 204 at /generate_204; asked through the core
  std::string foreign;    // another host abroad, 204 at /generate_204
  std::string cn_portal;  // a mainland-China web portal at /
  std::string cn_check;   // a mainland-China host answering 204 at /generate_204

  friend bool operator==(const ProbeUrls&, const ProbeUrls&) = default;
};

// The endpoints this program checks.
ProbeUrls DefaultProbeUrls();

// A check takes at most this long.
inline constexpr std::chrono::milliseconds kCheckTimeout{8000};

class HealthChecker {
 public:
  struct Options {
    net::HttpClient* http = nullptr;  // nullptr: net::DefaultHttpClient()
    Clock* clock = nullptr;           // nullptr: RealClock()
    ProbeUrls urls = DefaultProbeUrls();
    std::chrono::milliseconds timeout = kCheckTimeout;
  };

  explicit HealthChecker(Options options);

  // One cycle: the core check through `core`'s proxy, the foreign check
  // (its duration is LatencyMs), the portal and, only when the portal
  // failed, the mainland check endpoint. Failures are data: each adds
  // "core: ", "foreign: " or "cn: " and its error to `errors`.
  Health ProbeAll(const CoreEndpoints& core) const;

  // One GET of `url` through the core's mixed inbound at 127.0.0.1:core.port
  // with Basic proxy authorization, loopback targets included. A final
  // status of 400 or more is the error "status N"; transport errors come
  // back as the HTTP client gives them.
  Status Probe(const CoreEndpoints& core, const std::string& url) const;

  // One GET of `url` without any proxy, not even the environment's.
  Status DirectGet(const std::string& url) const;

  const ProbeUrls& urls() const { return options_.urls; }

 private:
  Status Get(const std::string& url, const CoreEndpoints* core) const;

  const Options options_;
  net::HttpClient& http_;
  Clock& clock_;
};

}  // namespace mirakon::runner
