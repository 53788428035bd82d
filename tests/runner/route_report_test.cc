/*
 * Checks the plain-text route report. RouteReport builds a title with the local time, then a check
 * line when Health records a check, a blank line and a header. It then writes one row per route in
 * the given order, or a hint line when no route is left after the host filter. ProbeSummary gives
 * only the title and check line, with no trailing newline. Times use the process's zone, so the
 * fixture pins TZ and each expected title is the local time of the given instant.
 */
#include "runner/route_report.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mirakon::runner {
namespace {

using std::chrono::seconds;

// 2026-01-01 00:00:03 UTC.
const TimePoint kNow = TimePoint(seconds(1767225603));

// The report reads the process's zone; each test runs in Shanghai's (UTC+8,
// no daylight saving) and puts the old zone back afterwards.
class RouteReportTest : public ::testing::Test {
 protected:
  // TZ is saved only if it is set, so TearDown can tell an unset variable from an empty one.
  // tzset() makes the C library reread the zone before the report formats a time.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  void TearDown() override {
    if (old_tz_) {
      setenv("TZ", old_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_tz_;
};

// at lies 40 seconds before kNow, which marks the Health as checked. A default Health{} leaves at
// unset and gets no check line.
Health Checked(bool core, bool foreign, bool cn, int64_t latency_ms) {
  return Health{.core = core, .foreign = foreign, .cn = cn, .latency_ms = latency_ms,
                .at = kNow - seconds(40), .errors = ""};
}

Route R(std::string host, std::string via, int64_t count) {
  return Route{.host = std::move(host), .via = std::move(via), .rule = "final", .count = count,
               .last_seen = kNow};
}

TEST_F(RouteReportTest, WholeReport) {
  const std::vector<Route> routes = {
      R("www.google.com", "VPN", 12),  R("www.baidu.com", "直连", 3), R("1.1.1.1", "?", 1),
      R("github.com", "hk-relay", 4), R("big.example", "VPN", 1234567), R("例子.cn", "ab", 0),
  };
  // Rows pad the way to four characters, counted per character and not per byte, then add one
  // space and the count right-aligned in five. So 直连 gets 2 + 1 + 4 spaces before its 3. hk-relay
  // and 1234567 overflow their widths and are not cut, and a count of 0 is still listed.
  EXPECT_EQ(RouteReport(routes, Checked(true, true, false, 85), "", kNow),
            "SorellVPN 连接走向（2026-01-01 08:00:03）\n"
            "最近检测：服务器 ✓\u3000国外(经VPN) ✓\u3000国内(直连) ✗\u3000延迟 85 ms\n"
            "\n"
            "走向   次数  网址\n"
            "VPN     12  www.google.com\n"
            "直连       3  www.baidu.com\n"
            "?        1  1.1.1.1\n"
            "hk-relay     4  github.com\n"
            "VPN  1234567  big.example\n"
            "ab       0  例子.cn\n");
}

TEST_F(RouteReportTest, VpnTwelveLine) {
  const std::string report = RouteReport({R("h.example", "VPN", 12)}, Health{}, "", kNow);
  // The pieces spell out the layout: VPN, one pad space, the separator space, then 12
  // right-aligned in five.
  EXPECT_NE(report.find("\nVPN" " " " " "   12" "  h.example\n"), std::string::npos) << report;
}

TEST_F(RouteReportTest, BeforeAnyConnection) {
  EXPECT_EQ(RouteReport({}, Health{}, "", kNow),
            "SorellVPN 连接走向（2026-01-01 08:00:03）\n"
            "\n"
            "走向   次数  网址\n"
            "（还没有记录：先打开要检查的网站，再来看）\n");
}

TEST_F(RouteReportTest, CheckLine) {
  struct Case {
    const char* name;
    Health health;
    const char* line;  // between the title and the empty line; "" for none
  };
  // A latency of -1 drops the latency part, while 0 is shown. The last case has a latency but a
  // default at, so it gets no check line.
  const Case kCases[] = {
      {"all good", Checked(true, true, true, 85),
       "最近检测：服务器 ✓\u3000国外(经VPN) ✓\u3000国内(直连) ✓\u3000延迟 85 ms\n"},
      {"no latency after a failed foreign check", Checked(true, false, true, -1),
       "最近检测：服务器 ✓\u3000国外(经VPN) ✗\u3000国内(直连) ✓\n"},
      {"zero latency is shown", Checked(false, true, false, 0),
       "最近检测：服务器 ✗\u3000国外(经VPN) ✓\u3000国内(直连) ✗\u3000延迟 0 ms\n"},
      {"no check yet", Health{.latency_ms = 85}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RouteReport({}, c.health, "", kNow),
              std::string("SorellVPN 连接走向（2026-01-01 08:00:03）\n") + c.line +
                  "\n走向   次数  网址\n（还没有记录：先打开要检查的网站，再来看）\n");
  }
}

TEST_F(RouteReportTest, Filter) {
  const std::vector<Route> routes = {R("www.google.com", "VPN", 2), R("www.baidu.com", "直连", 1),
                                     R("google.cn", "直连", 5)};
  const std::string head = "SorellVPN 连接走向（2026-01-01 08:00:03）\n\n走向   次数  网址\n";
  // Only hosts containing the filter text stay, in their input order. A filter matching nothing
  // gives the same hint as an empty log.
  EXPECT_EQ(RouteReport(routes, Health{}, "google", kNow),
            head + "VPN      2  www.google.com\n直连       5  google.cn\n");
  EXPECT_EQ(RouteReport(routes, Health{}, "nowhere.example", kNow),
            head + "（还没有记录：先打开要检查的网站，再来看）\n");
  EXPECT_EQ(RouteReport(routes, Health{}, "www.baidu.com", kNow),
            head + "直连       1  www.baidu.com\n");
}

TEST_F(RouteReportTest, LocalTimeFields) {
  struct Case {
    int64_t unix_seconds;
    const char* title;
  };
  const Case kCases[] = {
      {1741309500, "SorellVPN 连接走向（2025-03-07 09:05:00）"},  // 01:05 UTC
      {1741280399, "SorellVPN 连接走向（2025-03-07 00:59:59）"},  // the day before in UTC
      {0, "SorellVPN 连接走向（1970-01-01 08:00:00）"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    // The extra 999 ms shows that seconds are cut, not rounded. The second case is 16:59:59 UTC,
    // which at UTC+8 falls on the next local day.
    const TimePoint t = TimePoint(seconds(c.unix_seconds)) + std::chrono::milliseconds(999);
    EXPECT_EQ(ProbeSummary(Health{}, t), c.title);
  }
}

TEST_F(RouteReportTest, ProbeSummary) {
  EXPECT_EQ(ProbeSummary(Health{}, kNow), "SorellVPN 连接走向（2026-01-01 08:00:03）");
  EXPECT_EQ(ProbeSummary(Checked(true, false, false, -1), kNow),
            "SorellVPN 连接走向（2026-01-01 08:00:03）\n"
            "最近检测：服务器 ✓\u3000国外(经VPN) ✗\u3000国内(直连) ✗");
}

TEST_F(RouteReportTest, ZoneComesFromTz) {
  // Overrides the zone set by SetUp; TearDown still restores the one saved before the test.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(ProbeSummary(Health{}, kNow), "SorellVPN 连接走向（2026-01-01 00:00:03）");
}

}  // namespace
}  // namespace mirakon::runner
