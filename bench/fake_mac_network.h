// Thread safety: constants only.
//
// The macOS network the launcher benchmarks start from, as the fake
// networksetup keeps it: two services in order, the user's own DNS servers
// on one, none on the other, and the profile the app connects with.
#pragma once

namespace mirakon::bench {

inline constexpr char kLink[] =
    "vless://0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41@h.example:443?security=reality&sni=www.apple.com"
    "&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA&sid=ab12";

inline constexpr char kOrder[] =
    "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n\n(2) USB LAN\n(Hardware Port: USB LAN, Device: en7)\n";
// The services' files, named by the hex of their names, as the fake keeps
// them, and what the user set in each.
inline constexpr char kWifiFile[] = "/dns/57692d4669";
inline constexpr char kUsbFile[] = "/dns/555342204c414e";
inline constexpr char kWifiServers[] = "1.1.1.1\n";
inline constexpr char kUsbServers[] = "";
// What the script points every service at while the core runs.
inline constexpr char kCoreDns[] = "172.19.0.2\n";

}  // namespace mirakon::bench
