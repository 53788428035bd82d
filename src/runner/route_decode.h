// Thread safety: pure functions; any thread.
//
// Reading the core's control interface: the body of GET /connections.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "runner/routes.h"

namespace mirakon::runner {

// A decoded reply of GET /connections. A reply without "connections", or
// with "connections": null, has none.
struct ConnectionsReply {
  std::vector<Connection> connections;
};

// Decodes a /connections body the way the core's own (Go) clients decode it
// into a record: a member name matches exactly or, failing that, without
// regard to ASCII case (of several members differing only in case, the last
// in byte order wins); null leaves a field empty; other members are ignored
// whatever they hold; each broken UTF-8 byte inside a string becomes U+FFFD.
// nullopt when the body is not JSON, is neither an object nor null, or gives
// a known member the wrong type: such a reply is dropped whole.
std::optional<ConnectionsReply> DecodeConnections(std::string_view body);

}  // namespace mirakon::runner
