// Thread safety: as CollectorServer: any thread.
//
// The four connectivity-check endpoints on one loopback server, answering as
// the real hosts do: 204 on /generate_204, 200 on any other path.
#pragma once

#include <string>

#include "base/result.h"
#include "fakes/collector_server.h"
#include "runner/health_check.h"

namespace mirakon::fakes {

class CheckEndpoints {
 public:
  // Listens on 127.0.0.1 at a port the system picks.
  Status Start();

  // The four endpoints on this server, for a Runner's probe URLs.
  runner::ProbeUrls Urls() const;
  // The same four joined with commas in the checks' order (core, foreign,
  // portal, mainland check), as a command line takes them.
  std::string UrlList() const;

  // The requests so far and the server's other controls.
  CollectorServer& server() { return server_; }

 private:
  CollectorServer server_;
};

}  // namespace mirakon::fakes
