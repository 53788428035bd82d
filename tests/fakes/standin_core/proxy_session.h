// Thread safety: ServeProxyConnection runs on the connection's own thread;
// everything it shares (the log, the table, the upstream switch) is safe to
// use from any thread.
//
// One client connection of an HTTP proxy inbound: Basic authentication,
// routing by the configuration's rules, then forwarding of one absolute-URL
// request (or a CONNECT tunnel) to a loopback upstream, answered with
// "Connection: close".
#pragma once

#include <atomic>

#include "config.h"
#include "connections.h"
#include "log.h"

namespace mirakon::fakes::standin {

// What happens to connections routed to a remote outbound (anything but a
// "direct" one): forwarded, or failed the way a dead server fails them.
enum class Upstream {
  kForward,
  kRefuse,  // answer 502 Bad Gateway
  kHangUp,  // close the connection without an answer
  kStall,   // answer nothing and hold the connection until the client leaves
};

struct ProxyContext {
  const CoreConfig* config;
  const Logger* log;
  ConnectionTable* table;
  int stop_fd;  // readable once the core stops
  const std::atomic<Upstream>* upstream;
};

// Serves the connection `fd` and closes it.
void ServeProxyConnection(const ProxyContext& ctx, const ProxyInbound& inbound, int fd);

}  // namespace mirakon::fakes::standin
