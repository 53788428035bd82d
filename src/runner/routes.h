// Thread safety: any thread. RouteLog guards its maps with its own mu_,
// which it never holds while calling out (the clock is read before it is
// taken); Route and Connection are plain values.
//
// The route log: which sites went through the VPN and which went direct,
// folded from the core's control interface (GET /connections) while a
// connection is up. One log per successful start; it outlives the poller so
// the report still shows the last connection after a disconnect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"

namespace mirakon::runner {

// One site reached one way.
struct Route {
  std::string host;    // the connection's host name, else its destination IP
  std::string via;     // "VPN", "直连", another outbound tag as is, or "?"
  std::string rule;    // the core's rule for the most recent connection counted
  int64_t count = 0;   // distinct connections counted here
  TimePoint last_seen{};  // the poll that counted the most recent of them

  friend bool operator==(const Route&, const Route&) = default;
};

// One open connection as the control interface lists it. Only what the log
// uses is kept; a member missing from the reply leaves its field empty.
struct Connection {
  std::string id;              // "id"
  std::string host;            // "metadata"."host"
  std::string destination_ip;  // "metadata"."destinationIP"
  std::vector<std::string> chains;  // "chains": outbound tags, first one used
  std::string rule;            // "rule"
};

class RouteLog {
 public:
  // At most this many routes stay after each merge: those seen most recently.
  static constexpr std::size_t kMaxRoutes = 500;

  // `clock` stamps each merge; it must outlive the log.
  explicit RouteLog(Clock& clock) : clock_(clock) {}
  RouteLog(const RouteLog&) = delete;
  RouteLog& operator=(const RouteLog&) = delete;

  // Folds one reply, all of it stamped with one reading of the clock. A
  // connection is counted once for as long as it stays open: its id is
  // remembered while replies keep listing it, and forgotten (so a reused id
  // counts again) by the first reply that does not. A connection with
  // neither host nor destination IP is not recorded.
  void Add(const std::vector<Connection>& connections) EXCLUDES(mu_);

  // A copy of every route, newest first; routes with equal last-seen times
  // keep the order in which they were first seen.
  std::vector<Route> List() const EXCLUDES(mu_);

  // How many connection ids are remembered as open.
  std::size_t OpenIdCountForTesting() const EXCLUDES(mu_);

 private:
  // Host and way: kept apart rather than joined with a separator, so a host
  // holding the separator can never merge with another route.
  using Key = std::pair<std::string, std::string>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct Entry {
    Route route;
    uint64_t order;  // when the route was first seen, for ties in List
  };

  // Entries in List order.
  std::vector<const Entry*> SortedLocked() const REQUIRES(mu_);

  Clock& clock_;
  mutable Mutex mu_;
  // Guarded by mu_:
  std::unordered_map<Key, Entry, KeyHash> seen_ GUARDED_BY(mu_);
  std::unordered_set<std::string> ids_ GUARDED_BY(mu_);
  uint64_t next_order_ GUARDED_BY(mu_) = 0;
};

}  // namespace mirakon::runner
