// Thread safety: any thread.
//
// The connections the stand-in core routed, as its control interface lists
// them. Open connections are listed until they close; the last
// kKeepClosed closed ones stay listed too, so a poller that asks every few
// seconds still sees the short exchanges of an HTTP proxy (a route log
// counts each id once however often it is listed).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "base/json.h"
#include "base/mutex.h"

namespace mirakon::fakes::standin {

struct ConnectionInfo {
  std::string inbound_type;  // "mixed"
  std::string inbound_tag;   // "report-in"
  std::string source_ip;
  int source_port = 0;
  std::string host;            // the requested name; "" for a numeric target
  std::string destination_ip;  // the numeric target; "" for a name
  int destination_port = 0;
  std::string outbound;  // first entry of "chains"
  std::string rule;
};

class ConnectionTable {
 public:
  static constexpr std::size_t kKeepClosed = 128;

  // Lists a new open connection; the handle names it in later calls.
  std::uint64_t Open(ConnectionInfo info) EXCLUDES(mu_);
  void AddUpload(std::uint64_t handle, std::uint64_t bytes) EXCLUDES(mu_);
  void AddDownload(std::uint64_t handle, std::uint64_t bytes) EXCLUDES(mu_);
  void Close(std::uint64_t handle) EXCLUDES(mu_);

  // The connection's id as listed ("" for an unknown handle).
  std::string Id(std::uint64_t handle) const EXCLUDES(mu_);

  // The body of GET /connections: "downloadTotal", "uploadTotal", "memory"
  // and "connections", each connection with "id", "metadata", "upload",
  // "download", "start" (RFC 3339), "chains", "rule" and "rulePayload".
  json::Json Snapshot() const EXCLUDES(mu_);

 private:
  struct Entry {
    std::string id;
    ConnectionInfo info;
    std::chrono::system_clock::time_point start;
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
  };

  mutable Mutex mu_;
  std::uint64_t next_handle_ GUARDED_BY(mu_) = 1;
  // By handle, so in the order they were opened.
  std::map<std::uint64_t, Entry> entries_ GUARDED_BY(mu_);
  std::deque<std::uint64_t> closed_ GUARDED_BY(mu_);  // oldest first
  std::uint64_t upload_total_ GUARDED_BY(mu_) = 0;
  std::uint64_t download_total_ GUARDED_BY(mu_) = 0;
};

// A random version-4 UUID in its usual text form.
std::string NewUuid();

// `t` as RFC 3339 in UTC with the fraction's trailing zeros cut, the way the
// core's toolchain writes times.
std::string Rfc3339(std::chrono::system_clock::time_point t);

}  // namespace mirakon::fakes::standin
