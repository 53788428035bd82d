/*
 * Tests Linux default-route detection in three ways. DefaultRouteIn judges IPv4 and IPv6 route
 * tables given as text in the /proc/net formats. DefaultRouteChangeIn judges a batch of rtnetlink
 * messages built here byte by byte. LinuxNetworkEvents is driven through a folder of route files
 * and a system bus address that leads nowhere. The text constants are table rows that the cases
 * stack under one IPv4 header, and RouteMessage and Concat assemble the netlink batches.
 */
#include "platform/network_events_linux.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/mutex.h"
#include "fakes/temp_dir.h"

namespace mirakon::platform {
namespace {

// Header row of the IPv4 table. Every IPv4 input except the garbage case starts with it, so each
// case tests rows under a proper header.
constexpr char kV4Head[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// A row with a non-zero destination and mask. It is not a default, so a table holding only this
// row must give false.
constexpr char kV4Lan[] = "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
// Destination and mask are zero and a gateway is set. This is the only IPv4 row the cases count as
// a usable default.
constexpr char kV4Default[] = "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
// Differs from kV4Default only in its Flags column, which the case list treats as not up.
constexpr char kV4DefaultDown[] = "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n";
// Differs from kV4Default in its gateway and Flags columns. The case list calls it a reject
// default, which must not count.
constexpr char kV4DefaultReject[] =
    "eth0\t00000000\t00000000\t0201\t0\t0\t100\t00000000\t0\t0\t0\n";
// The kernel's own unreachable default on loopback, present on every host.
constexpr char kV6LoReject[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
// An IPv6 default on a device other than loopback, with a next hop. It is the only IPv6 row
// expected to count.
constexpr char kV6Default[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00450003    wlan0\n";
// A non-default IPv6 route: its destination is not all zero, so on its own it must not count.
constexpr char kV6Link[] =
    "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001    wlan0\n";

// Each case feeds both tables at once. found is true only when either table holds a usable
// default, and text that parses as no table gives false rather than an error.
TEST(DefaultRouteInTest, FindsOnlyUsableDefaults) {
  struct Case {
    const char* name;
    std::string v4;
    std::string v6;
    bool found;
  };
  const std::string head = kV4Head;
  const Case kCases[] = {
      {"none at all", head, "", false},
      {"only the LAN", head + kV4Lan, kV6Link, false},
      {"IPv4 default", head + kV4Lan + kV4Default, "", true},
      {"IPv4 default not up", head + kV4DefaultDown, "", false},
      {"IPv4 reject default", head + kV4DefaultReject, "", false},
      {"loopback's unreachable IPv6 default", head, kV6LoReject, false},
      {"IPv6 default only", head + kV4Lan, std::string(kV6LoReject) + kV6Default, true},
      {"garbage", "not a table\n00000000 x", "0 0 0", false},
  };
  for (const auto& c : kCases) {
    // SCOPED_TRACE puts the case name into any failure, since all cases share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DefaultRouteIn(c.v4, c.v6), c.found);
  }
}

// One rtnetlink route message as the kernel sends it.
std::vector<unsigned char> RouteMessage(uint16_t type, uint8_t dst_len, uint8_t table,
                                        int64_t table_attr = -1) {
  // The buffer starts as one aligned netlink header plus rtmsg. The header itself is written last,
  // once the optional attribute has grown the buffer, so nlmsg_len covers the attribute too.
  std::vector<unsigned char> out(NLMSG_SPACE(sizeof(rtmsg)));
  rtmsg rt{};
  rt.rtm_family = 2;
  rt.rtm_dst_len = dst_len;
  rt.rtm_table = table;
  rt.rtm_type = RTN_UNICAST;
  std::memcpy(out.data() + NLMSG_HDRLEN, &rt, sizeof rt);
  // The default table_attr of -1 leaves out RTA_TABLE, so only rtm_table names the table.
  if (table_attr >= 0) {
    rtattr a{};
    // rta_len counts the attribute header and the 4-byte value, while RTA_SPACE below also counts
    // the padding, so a message appended after this one starts aligned.
    a.rta_len = RTA_LENGTH(sizeof(uint32_t));
    a.rta_type = RTA_TABLE;
    const uint32_t t = static_cast<uint32_t>(table_attr);
    const std::size_t at = out.size();
    out.resize(at + RTA_SPACE(sizeof(uint32_t)));
    std::memcpy(out.data() + at, &a, sizeof a);
    // The value goes right after the attribute header, at offset RTA_LENGTH(0).
    std::memcpy(out.data() + at + RTA_LENGTH(0), &t, sizeof t);
  }
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(out.size());
  h.nlmsg_type = type;
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

// Joins messages into one batch, as the kernel may deliver several in one read. Each part already
// has an aligned length, so the walk finds each header where nlmsg_len says.
std::vector<unsigned char> Concat(std::vector<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A change counts only when a route with dst_len 0 is added or removed in the main table, named
// either by rtm_table or by the RTA_TABLE attribute. Other tables, routes with a prefix, other
// message types, a cut message and an empty batch all give false, and one default anywhere in a
// batch is enough.
TEST(DefaultRouteChangeInTest, OnlyDefaultsOfTheMainTableCount) {
  struct Case {
    const char* name;
    std::vector<unsigned char> batch;
    bool change;
  };
  // Reused below as the start of the truncated batch and of the one whose length claims too much.
  const auto kDefaultAdded = RouteMessage(RTM_NEWROUTE, 0, RT_TABLE_MAIN);
  const Case kCases[] = {
      {"default added", kDefaultAdded, true},
      {"default removed", RouteMessage(RTM_DELROUTE, 0, RT_TABLE_MAIN), true},
      {"a LAN route", RouteMessage(RTM_NEWROUTE, 24, RT_TABLE_MAIN), false},
      {"a tunnel's own table", RouteMessage(RTM_NEWROUTE, 0, RT_TABLE_UNSPEC, 2022), false},
      {"main named by the attribute", RouteMessage(RTM_NEWROUTE, 0, 0, RT_TABLE_MAIN), true},
      {"the local table", RouteMessage(RTM_NEWROUTE, 0, RT_TABLE_LOCAL), false},
      {"not a route message", Concat({RouteMessage(RTM_NEWADDR, 0, RT_TABLE_MAIN)}), false},
      {"default after a LAN route",
       Concat({RouteMessage(RTM_NEWROUTE, 24, RT_TABLE_MAIN), kDefaultAdded}), true},
      {"truncated", std::vector<unsigned char>(kDefaultAdded.begin(), kDefaultAdded.end() - 4),
       false},
      {"empty", {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DefaultRouteChangeIn(c.batch.data(), c.batch.size()), c.change);
  }

  // A length that claims more than the batch holds ends the walk.
  auto lying = kDefaultAdded;
  // The header is copied out and back instead of cast in place, since the byte vector need not be
  // aligned for nlmsghdr.
  nlmsghdr h;
  std::memcpy(&h, lying.data(), sizeof h);
  // 4096 is far beyond the one message the buffer holds, so the walk must stop rather than read
  // past the end, and the default inside is not reported.
  h.nlmsg_len = 4096;
  std::memcpy(lying.data(), &h, sizeof h);
  EXPECT_FALSE(DefaultRouteChangeIn(lying.data(), lying.size()));
}

// proc_net points the reader at a temporary folder instead of the system's. The answer turns true
// after the route file is written, without a new events object, so HasDefaultRoute reads the files
// again on each call.
TEST(LinuxNetworkEventsTest, ReadsTheRouteTablesOfItsFolder) {
  fakes::TempDir tmp;
  const std::string dir = tmp.Sub("net");
  ASSERT_TRUE(files::MakeDirs(dir));
  LinuxNetworkEvents events({.log = [](const std::string&) {}, .proc_net = dir});
  EXPECT_FALSE(events.HasDefaultRoute());  // no files: no route
  ASSERT_TRUE(files::Write(files::Join(dir, "route"), std::string(kV4Head) + kV4Default));
  EXPECT_TRUE(events.HasDefaultRoute());
}

// A bus that is not there costs the wake events only: one line in the log,
// and Start and Stop still work.
TEST(LinuxNetworkEventsTest, AMissingBusIsLoggedOnceAndStopsNothing) {
  fakes::TempDir tmp;
  const std::string address = "unix:path=" + tmp.Sub("no-such-bus");
  // Points the system bus at a socket path that does not exist inside the temporary folder, so
  // connecting fails. The variable is removed again after the block.
  ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1), 0);
  Mutex mu;
  std::vector<std::string> lines;
  {
    // lines is filled under mu, and the final checks read it under mu, so log calls from any
    // thread of events are ordered with those checks.
    LinuxNetworkEvents events({.log = [&](const std::string& line) {
      MutexLock lock(mu);
      lines.push_back(line);
    }});
    events.Start([](NetworkEvent) {});
    // Waits until Start has finished its setup, including the failed bus connection, so the log
    // line exists before Stop. The timeout turns a hang into a failure.
    ASSERT_TRUE(events.WaitReadyForTesting(std::chrono::seconds(10)));
    events.Stop();
    events.Stop();  // a second Stop is harmless
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  MutexLock lock(mu);
  // Exactly one line: the bus failure is logged once, and neither Start nor the two Stop calls add
  // more.
  ASSERT_EQ(lines.size(), 1u);
  // rfind from position 0 checks only the prefix, since the bus error text after it varies.
  EXPECT_EQ(lines[0].rfind("network events: no system bus: ", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace mirakon::platform
