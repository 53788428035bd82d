/*
 * Keeps the routed connections behind one mutex and renders them as the control interface's JSON.
 * Open assigns a rising handle and a random id. Callers report traffic by handle and then close
 * it. Close only queues the handle; entries are erased oldest first once more than kKeepClosed
 * have closed. Snapshot lists entries in handle order with running totals.
 */
#include "connections.h"

#include <time.h>

#include <fmt/format.h>

#include "base/random.h"

namespace mirakon::fakes::standin {

std::string NewUuid() {
  std::string b = SecureRandomBytes(16);
  // Sets the high nibble of byte 6 to 4 (the version) and the top two bits of byte 8 to 10 (the
  // variant). The hex text is then split 8-4-4-4 plus the rest.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  std::string h = Hex(b);
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4),
                     h.substr(20));
}

std::string Rfc3339(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  time_t whole = static_cast<time_t>(secs.count());
  struct tm utc;
  ::gmtime_r(&whole, &utc);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string fraction;
  // The nanoseconds are zero-padded to nine digits and trailing zeros are cut. So 500000000 ns
  // prints as .5, 120000 ns as .00012, and an exact second gets no fraction.
  if (nanos != 0) {
    fraction = fmt::format(".{:09}", nanos);
    while (fraction.back() == '0') fraction.pop_back();
  }
  return fmt::format("{}{}Z", base, fraction);
}

std::uint64_t ConnectionTable::Open(ConnectionInfo info) {
  // The id is generated outside the lock. Handles start at 1 and only grow.
  Entry e{NewUuid(), std::move(info), std::chrono::system_clock::now()};
  MutexLock lock(mu_);
  std::uint64_t handle = next_handle_++;
  entries_.emplace(handle, std::move(e));
  return handle;
}

void ConnectionTable::AddUpload(std::uint64_t handle, std::uint64_t bytes) {
  MutexLock lock(mu_);
  // The totals grow even for a handle no longer listed, so they count all traffic ever reported.
  upload_total_ += bytes;
  if (auto it = entries_.find(handle); it != entries_.end()) it->second.upload += bytes;
}

void ConnectionTable::AddDownload(std::uint64_t handle, std::uint64_t bytes) {
  MutexLock lock(mu_);
  download_total_ += bytes;
  if (auto it = entries_.find(handle); it != entries_.end()) it->second.download += bytes;
}

void ConnectionTable::Close(std::uint64_t handle) {
  MutexLock lock(mu_);
  // A closed entry stays listed. Only when more than kKeepClosed handles have closed is the oldest
  // erased, so the 129th close evicts the first.
  if (entries_.find(handle) == entries_.end()) return;
  closed_.push_back(handle);
  while (closed_.size() > kKeepClosed) {
    entries_.erase(closed_.front());
    closed_.pop_front();
  }
}

std::string ConnectionTable::Id(std::uint64_t handle) const {
  MutexLock lock(mu_);
  auto it = entries_.find(handle);
  return it == entries_.end() ? std::string() : it->second.id;
}

json::Json ConnectionTable::Snapshot() const {
  json::Json list = json::Json::array();
  MutexLock lock(mu_);
  for (const auto& [handle, e] : entries_) {
    const ConnectionInfo& i = e.info;
    json::Json metadata = {
        {"network", "tcp"},
        {"type", i.inbound_tag.empty() ? i.inbound_type : i.inbound_type + "/" + i.inbound_tag},
        {"sourceIP", i.source_ip},
        {"sourcePort", std::to_string(i.source_port)},
        {"destinationIP", i.destination_ip},
        {"destinationPort", std::to_string(i.destination_port)},
        {"host", i.host},
        {"dnsMode", "normal"},
        {"processPath", ""},
    };
    list.push_back({
        {"id", e.id},
        {"metadata", std::move(metadata)},
        {"upload", e.upload},
        {"download", e.download},
        {"start", Rfc3339(e.start)},
        {"chains", json::Json::array({i.outbound})},
        {"rule", i.rule},
        {"rulePayload", ""},
    });
  }
  return {{"downloadTotal", download_total_},
          {"uploadTotal", upload_total_},
          {"connections", std::move(list)},
          {"memory", 0}};
}

}  // namespace mirakon::fakes::standin
