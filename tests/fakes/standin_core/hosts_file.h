// Thread safety: pure functions; any thread.
//
// Names the stand-in may dial besides "localhost": those that a hosts file
// maps to a loopback address. Tests that run a whole scene in a private
// network give the real check hosts such entries; the stand-in never asks
// DNS, so it still never reaches beyond loopback.
#pragma once

#include <string>
#include <string_view>

namespace mirakon::fakes::standin {

// The first address that hosts-file `text` gives `name` (names compare
// without regard to ASCII case; "#" starts a comment), or "" when none does.
std::string AddressInHosts(std::string_view text, std::string_view name);

// AddressInHosts over the file at `path`; "" when it cannot be read.
std::string AddressFromHostsFile(std::string_view name, const std::string& path = "/etc/hosts");

}  // namespace mirakon::fakes::standin
