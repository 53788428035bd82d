// Thread safety: a plain value; copies may be used on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirakon::configgen {

// What Generate needs besides the profile. Empty strings, zero numbers and
// empty lists mean "leave the template as it is", except where noted.
struct Options {
  // "darwin" or "macos": no interface name, an IPv6 address on the virtual
  // interface. "android": no interface name, packages may be excluded.
  // Anything else keeps the interface name.
  std::string platform;
  // Both required; backslashes are turned into "/".
  std::string rule_set_dir;
  std::string cache_path;
  // The authenticated loopback proxy for the app's own reports and probes;
  // dropped unless all three are set.
  std::int64_t report_port = 0;
  std::string report_user;
  std::string report_pass;
  std::string log_level;
  std::string tun_name;
  // A loopback mixed inbound in place of the virtual interface.
  bool no_tun = false;
  std::int64_t no_tun_port = 0;
  // "smart" (or empty) or "global"; anything else is refused.
  std::string mode;
  // Programs whose traffic goes direct (ignored on Android).
  std::vector<std::string> bypass_process;
  // Android packages left out of the virtual interface (Android only).
  std::vector<std::string> exclude_package;
  // The core's control interface; the secret is required with the port.
  std::int64_t clash_port = 0;
  std::string clash_secret;
};

}  // namespace mirakon::configgen
