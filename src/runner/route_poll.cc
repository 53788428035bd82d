#include "runner/route_poll.h"

#include <cstddef>

#include "runner/route_decode.h"

namespace mirakon::runner {
namespace {

// Every open connection is listed in each answer (a few hundred bytes each),
// so a busy machine's answer can run to megabytes; the cap only keeps a
// runaway answer from filling memory.
constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;

}  // namespace

Status PollRoutesOnce(const RoutePollOptions& options, net::HttpClient& http, RouteLog& log) {
  if (options.port <= 0 || options.port > 65535) {
    return Error("poll connections: bad port " + std::to_string(options.port));
  }
  net::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(options.port) + "/connections";
  request.headers.emplace_back("Authorization", "Bearer " + options.secret);
  request.timeout = kRoutePollTimeout;
  // The control interface never redirects; following one could carry the
  // bearer secret away from the loopback address.
  request.max_redirects = 0;
  request.max_body_bytes = kMaxReplyBytes;
  auto response = http.Do(request);
  if (!response) return response.error();
  auto reply = DecodeConnections(response->body);
  if (!reply) return Error("poll connections: answer is not a connection list");
  log.Add(reply->connections);
  return OkStatus();
}

void PollRoutes(const RoutePollOptions& options, net::HttpClient& http, Clock& clock,
                StopSignal& stop, RouteLog& log) {
  while (clock.SleepFor(kRoutePollInterval, &stop)) {
    // A failed exchange or a body that does not decode changes nothing; the
    // next request follows one interval later.
    (void)PollRoutesOnce(options, http, log);
  }
}

}  // namespace mirakon::runner
