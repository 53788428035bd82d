/*
 * Watches for wake-ups and default-route changes on Linux, and answers whether a default route
 * exists. Start makes a non-blocking pipe and a thread running Run. Run opens the netlink route
 * socket and the system bus match, marks ready_, then polls the pipe, the socket and the bus
 * together. Stop writes one byte to the pipe, which makes Run leave its loop and release both
 * sources, and then joins. HasDefaultRoute does not involve the thread: it parses the route tables
 * under options_.proc_net.
 */
#include "platform/network_events_linux.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "base/files.h"

namespace mirakon::platform {
namespace {

constexpr unsigned kRtfUp = 0x0001;
constexpr unsigned kRtfReject = 0x0200;

// Rounds up to a multiple of 4, the alignment netlink uses for headers and attributes: 17 gives
// 20, and 16 stays 16.
constexpr std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::vector<std::vector<std::string>> Rows(std::string_view table) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in{std::string(table)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(std::move(w));
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

// Accepts 1 to 8 hex digits, so the value fits in 32 bits, and succeeds only when strtoul consumed
// the whole text.
bool ParseHex(const std::string& text, unsigned long& out) {
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoul(text.c_str(), &end, 16);
  return errno == 0 && end == text.c_str() + text.size();
}

bool Usable(const std::string& flags_hex, const std::string& iface) {
  unsigned long flags = 0;
  if (!ParseHex(flags_hex, flags)) return false;
  // A route counts when the kRtfUp bit is set, the kRtfReject bit is clear and its interface is
  // not lo; flags that do not parse count as unusable.
  return (flags & kRtfUp) != 0 && (flags & kRtfReject) == 0 && iface != "lo";
}

std::string ErrnoText(int err) { return std::strerror(err); }

// Wall-clock-free microseconds on the clock sd-bus time-outs use.
uint64_t MonotonicMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

bool DefaultRouteIn(std::string_view ipv4_table, std::string_view ipv6_table) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first
  // line is the heading.
  for (const auto& row : Rows(ipv4_table)) {
    if (row.size() < 8 || row[0] == "Iface") continue;
    // A Destination and a Mask that are both all zero make the route to every address, which is
    // the default route.
    if (row[1] == "00000000" && row[7] == "00000000" && Usable(row[3], row[0])) return true;
  }
  // dest dest_len src src_len next_hop metric refcnt use flags iface.
  const std::string zero(32, '0');
  for (const auto& row : Rows(ipv6_table)) {
    if (row.size() < 10) continue;
    // An IPv6 default route has a destination of 32 zero hex digits and a prefix length of 00.
    if (row[0] == zero && row[1] == "00" && Usable(row[8], row[9])) return true;
  }
  return false;
}

bool DefaultRouteChangeIn(const unsigned char* data, std::size_t len) {
  std::size_t off = 0;
  while (len - off >= sizeof(nlmsghdr)) {
    nlmsghdr h;
    std::memcpy(&h, data + off, sizeof h);
    // A length shorter than a header, or one that runs past the batch, ends the walk, because the
    // next offset could not be trusted.
    if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > len - off) return false;
    const std::size_t body = off + Align4(sizeof(nlmsghdr));
    const std::size_t end = off + h.nlmsg_len;
    if ((h.nlmsg_type == RTM_NEWROUTE || h.nlmsg_type == RTM_DELROUTE) &&
        end >= body + sizeof(rtmsg)) {
      rtmsg rt;
      std::memcpy(&rt, data + body, sizeof rt);
      // rtm_table holds only 8 bits; an RTA_TABLE attribute, when present, overrides it.
      uint32_t table = rt.rtm_table;
      // A table above 255 comes only in the attribute.
      for (std::size_t a = body + Align4(sizeof(rtmsg)); end - a >= sizeof(rtattr) && a < end;) {
        rtattr attr;
        std::memcpy(&attr, data + a, sizeof attr);
        // A bad attribute length stops only the attribute walk; the route itself is still judged.
        if (attr.rta_len < sizeof(rtattr) || attr.rta_len > end - a) break;
        if (attr.rta_type == RTA_TABLE && attr.rta_len >= sizeof(rtattr) + sizeof(uint32_t)) {
          std::memcpy(&table, data + a + Align4(sizeof(rtattr)), sizeof table);
        }
        a += Align4(attr.rta_len);
      }
      // Only the main table is the system's default route: a tunnel's own
      // policy tables come and go with every connection.
      if (rt.rtm_dst_len == 0 && table == RT_TABLE_MAIN) return true;
    }
    // Messages are padded to 4 bytes, so one of length 50 puts the next message at 52.
    off += Align4(h.nlmsg_len);
    if (off > len) return false;
  }
  return false;
}

std::unique_ptr<NetworkEvents> NewLinuxNetworkEvents(NetworkEventsLog log) {
  return std::make_unique<LinuxNetworkEvents>(LinuxNetworkEvents::Options{.log = std::move(log)});
}

LinuxNetworkEvents::LinuxNetworkEvents(Options options) : options_(std::move(options)) {}

LinuxNetworkEvents::~LinuxNetworkEvents() { Stop(); }

bool LinuxNetworkEvents::HasDefaultRoute() {
  auto v4 = files::Read(files::Join(options_.proc_net, "route"));
  auto v6 = files::Read(files::Join(options_.proc_net, "ipv6_route"));
  // A table that cannot be read counts as empty, so that family reports no default route.
  return DefaultRouteIn(v4 ? *v4 : "", v6 ? *v6 : "");
}

void LinuxNetworkEvents::Start(Handler handler) {
  handler_ = std::move(handler);
  int fds[2];
  // Without the pipe, Stop could not wake Run, so no thread is started; ready_ is still marked so
  // that a waiting test returns.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    options_.log("network events: no wake-up pipe: " + ErrnoText(errno));
    ready_.Stop();
    return;
  }
  wake_read_ = fds[0];
  wake_write_ = fds[1];
  thread_ = std::thread([this] { Run(); });
}

void LinuxNetworkEvents::Stop() {
  if (thread_.joinable()) {
    const char byte = 1;
    (void)!::write(wake_write_, &byte, 1);
    thread_.join();
  }
  // The descriptors are closed only after the join, so Run never polls a closed descriptor;
  // without Start both are -1 and nothing is closed.
  for (int* fd : {&wake_read_, &wake_write_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool LinuxNetworkEvents::WaitReadyForTesting(std::chrono::milliseconds limit) {
  return ready_.WaitUntil(std::chrono::steady_clock::now() + limit);
}

namespace {

int OnPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
  int going_to_sleep = 0;
  if (sd_bus_message_read(m, "b", &going_to_sleep) < 0) return 0;
  // The signal carries true before sleep and false after resume; only the resume is reported.
  if (!going_to_sleep) (*static_cast<NetworkEvents::Handler*>(userdata))(NetworkEvent::kWoke);
  return 0;
}

// The kernel's route notifications, IPv4 and IPv6; -errno on failure.
int OpenRouteSocket() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -errno;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

// Reads what the socket holds. Returns whether a default route changed;
// `err` is set to the errno that makes the socket of no further use.
bool DrainRouteSocket(int fd, int& err) {
  std::array<unsigned char, 16384> buf;
  bool changed = false;
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return changed;
      // Notifications were lost: something changed, we cannot tell what.
      if (errno == ENOBUFS) {
        changed = true;
        continue;
      }
      err = errno;
      return changed;
    }
    // Only the kernel speaks for the route table.
    if (from_len != sizeof from || from.nl_pid != 0) continue;
    if (DefaultRouteChangeIn(buf.data(), static_cast<std::size_t>(n))) changed = true;
  }
}

// The system bus with a match for logind's PrepareForSleep; null (after
// one line to `log`) when either fails.
sd_bus* OpenSleepBus(const NetworkEventsLog& log, sd_bus_slot** slot,
                     NetworkEvents::Handler* handler) {
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_system(&bus); r < 0) {
    log("network events: no system bus: " + ErrnoText(-r));
    return nullptr;
  }
  // The sender is named, so only the owner of logind's name (root's, on
  // the system bus) is heard.
  int r = sd_bus_match_signal(bus, slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", "PrepareForSleep",
                              OnPrepareForSleep, handler);
  if (r < 0) {
    log("network events: no sleep notifications: " + ErrnoText(-r));
    // Closing the bus when the match fails keeps the result all or nothing: a null return means
    // neither a bus nor a match is left open.
    return sd_bus_flush_close_unref(bus);
  }
  return bus;
}

}  // namespace

void LinuxNetworkEvents::Run() {
  int route_fd = OpenRouteSocket();
  if (route_fd < 0) {
    options_.log("network events: no route notifications: " + ErrnoText(-route_fd));
  }
  sd_bus_slot* slot = nullptr;
  sd_bus* bus = OpenSleepBus(options_.log, &slot, &handler_);
  // ready_ is marked after both sources were tried, whether or not they opened, so
  // WaitReadyForTesting can return.
  ready_.Stop();

  for (;;) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    // The wake pipe is always slot 0; the route socket, when open, comes next and the bus comes
    // last, so n is 1 to 3.
    fds[n++] = {.fd = wake_read_, .events = POLLIN, .revents = 0};
    const nfds_t route_at = n;
    if (route_fd >= 0) fds[n++] = {.fd = route_fd, .events = POLLIN, .revents = 0};
    int timeout_ms = -1;
    if (bus != nullptr) {
      const int events = sd_bus_get_events(bus);
      fds[n++] = {.fd = sd_bus_get_fd(bus),
                  .events = static_cast<short>(events > 0 ? events : POLLIN),
                  .revents = 0};
      uint64_t until = 0;
      if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
        const uint64_t now = MonotonicMicros();
        // The bus deadline in microseconds becomes a poll time-out in whole milliseconds, rounded
        // up and capped at one minute: 1500 microseconds left gives 2 ms, and a deadline already
        // past gives 0.
        timeout_ms = until <= now
                         ? 0
                         : static_cast<int>(std::min<uint64_t>((until - now + 999) / 1000, 60000));
      }
    }
    if (::poll(fds.data(), n, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      options_.log("network events: poll: " + ErrnoText(errno));
      break;
    }
    // A Stop request takes precedence over any pending route or bus event.
    if (fds[0].revents != 0) break;
    if (route_fd >= 0 && fds[route_at].revents != 0) {
      int err = 0;
      if (DrainRouteSocket(route_fd, err)) handler_(NetworkEvent::kDefaultRouteChanged);
      if (err != 0) {
        options_.log("network events: route notifications lost: " + ErrnoText(err));
        ::close(route_fd);
        route_fd = -1;
      }
    }
    if (bus != nullptr) {
      int r = 0;
      // sd_bus_process handles one message per call, so it is repeated until it reports nothing
      // more to do or an error.
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (r < 0) {
        options_.log("network events: system bus lost: " + ErrnoText(-r));
        // After the bus is lost, sleep events stop for good, but the loop keeps serving the pipe
        // and the route socket.
        slot = sd_bus_slot_unref(slot);
        bus = sd_bus_flush_close_unref(bus);
      }
    }
  }
  if (route_fd >= 0) ::close(route_fd);
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
}

}  // namespace mirakon::platform
