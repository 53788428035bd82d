// Thread safety: any thread. Neither function holds a lock across the HTTP
// exchange; the log takes its own lock only to merge a decoded reply.
//
// The route poller: asks the core's control interface for its open
// connections and folds each answer into a RouteLog.
#pragma once

#include <chrono>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "net/http_client.h"
#include "runner/routes.h"

namespace mirakon::runner {

struct RoutePollOptions {
  int port = 0;        // the control interface on 127.0.0.1
  std::string secret;  // its bearer secret
};

// Time between two requests, and before the first.
inline constexpr std::chrono::seconds kRoutePollInterval{3};
// The limit of one whole exchange.
inline constexpr std::chrono::milliseconds kRoutePollTimeout{3000};

// One GET of http://127.0.0.1:<port>/connections with "Authorization: Bearer
// <secret>". The answer's status is not looked at: any body that decodes is
// merged (one without connections forgets every open id). Returns an error,
// and leaves the log as it was, when the exchange fails, the port is out of
// range or the body does not decode; the poller drops those silently.
Status PollRoutesOnce(const RoutePollOptions& options, net::HttpClient& http, RouteLog& log);

// Waits kRoutePollInterval on `clock`, polls once, and again, until `stop`
// fires; returns at the first wait that `stop` ends. So the first request
// goes out one interval after the start, and each later one one interval
// after the previous exchange ended.
void PollRoutes(const RoutePollOptions& options, net::HttpClient& http, Clock& clock,
                StopSignal& stop, RouteLog& log);

}  // namespace mirakon::runner
