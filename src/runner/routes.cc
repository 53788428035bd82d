#include "runner/routes.h"

#include <algorithm>
#include <functional>

namespace mirakon::runner {
namespace {

// The core's outbound tags for the two ways the report names in the user's
// words; any other tag is shown as the core gave it, and none (or an empty
// one, which would leave a blank in the report) as unknown.
std::string WayOf(const std::vector<std::string>& chains) {
  if (chains.empty() || chains.front().empty()) return "?";
  const std::string& first = chains.front();
  if (first == "proxy") return "VPN";
  if (first == "direct") return "直连";
  return first;
}

}  // namespace

std::size_t RouteLog::KeyHash::operator()(const Key& k) const {
  const std::size_t h = std::hash<std::string>{}(k.first);
  return h ^ (std::hash<std::string>{}(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

void RouteLog::Add(const std::vector<Connection>& connections) {
  const TimePoint now = clock_.Now();
  MutexLock lock(mu_);
  // Every id of this reply ends up remembered (counted now or earlier), and
  // only those: the ids missing from it belong to connections that closed.
  std::unordered_set<std::string> present;
  present.reserve(connections.size());
  for (const Connection& c : connections) {
    const bool first_in_reply = present.insert(c.id).second;
    if (!first_in_reply || ids_.contains(c.id)) continue;
    const std::string& host = c.host.empty() ? c.destination_ip : c.host;
    if (host.empty()) continue;
    Key key(host, WayOf(c.chains));
    auto it = seen_.find(key);
    if (it == seen_.end()) {
      Entry entry{Route{.host = key.first, .via = key.second}, next_order_++};
      it = seen_.emplace(std::move(key), std::move(entry)).first;
    }
    Route& r = it->second.route;
    ++r.count;
    r.rule = c.rule;
    r.last_seen = now;
  }
  ids_ = std::move(present);

  if (seen_.size() > kMaxRoutes) {
    std::vector<Key> dropped;
    const std::vector<const Entry*> sorted = SortedLocked();
    dropped.reserve(sorted.size() - kMaxRoutes);
    for (std::size_t i = kMaxRoutes; i < sorted.size(); ++i) {
      dropped.emplace_back(sorted[i]->route.host, sorted[i]->route.via);
    }
    for (const Key& k : dropped) seen_.erase(k);
  }
}

std::vector<const RouteLog::Entry*> RouteLog::SortedLocked() const {
  std::vector<const Entry*> out;
  out.reserve(seen_.size());
  for (const auto& [key, entry] : seen_) out.push_back(&entry);
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) {
    if (a->route.last_seen != b->route.last_seen) return a->route.last_seen > b->route.last_seen;
    return a->order < b->order;
  });
  return out;
}

std::vector<Route> RouteLog::List() const {
  MutexLock lock(mu_);
  std::vector<Route> out;
  out.reserve(seen_.size());
  for (const Entry* e : SortedLocked()) out.push_back(e->route);
  return out;
}

std::size_t RouteLog::OpenIdCountForTesting() const {
  MutexLock lock(mu_);
  return ids_.size();
}

}  // namespace mirakon::runner
