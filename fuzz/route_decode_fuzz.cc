// Input: a /connections body as the core's control interface might send it.
// A body that decodes holds only valid UTF-8, decodes the same way twice,
// and folds into the route log without counting any connection twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/clock.h"
#include "base/utf8.h"
#include "runner/route_decode.h"
#include "runner/routes.h"

namespace {

using mirakon::runner::Connection;

bool Same(const Connection& a, const Connection& b) {
  return a.id == b.id && a.host == b.host && a.destination_ip == b.destination_ip &&
         a.chains == b.chains && a.rule == b.rule;
}

bool AllValid(const Connection& c) {
  bool ok = mirakon::utf8::Valid(c.id) && mirakon::utf8::Valid(c.host) &&
            mirakon::utf8::Valid(c.destination_ip) && mirakon::utf8::Valid(c.rule);
  for (const std::string& tag : c.chains) ok &= mirakon::utf8::Valid(tag);
  return ok;
}

int64_t CountSum(const mirakon::runner::RouteLog& log) {
  int64_t sum = 0;
  for (const auto& r : log.List()) {
    if (r.count < 1 || r.host.empty() || r.via.empty()) std::abort();
    sum += r.count;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto reply = mirakon::runner::DecodeConnections(body);
  const auto again = mirakon::runner::DecodeConnections(body);
  if (reply.has_value() != again.has_value()) std::abort();
  if (!reply) return 0;
  const auto& conns = reply->connections;
  if (conns.size() != again->connections.size()) std::abort();
  for (std::size_t i = 0; i < conns.size(); ++i) {
    if (!Same(conns[i], again->connections[i]) || !AllValid(conns[i])) std::abort();
  }

  mirakon::runner::RouteLog log(mirakon::RealClock());
  log.Add(conns);
  std::unordered_set<std::string> ids;
  for (const Connection& c : conns) ids.insert(c.id);
  const int64_t first = CountSum(log);
  if (first > static_cast<int64_t>(ids.size())) std::abort();
  if (log.List().size() > mirakon::runner::RouteLog::kMaxRoutes) std::abort();
  if (log.OpenIdCountForTesting() != ids.size()) std::abort();
  // The same connections still open: nothing new to count.
  log.Add(conns);
  if (CountSum(log) != first) std::abort();
  return 0;
}
