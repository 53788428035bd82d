/*
 * Tests the glue between the app and the reporter: options built from the settings, the text tail
 * added to each report, and the delivery loop's start and stop. The enabled callback reads the
 * settings on every call, so a menu switch acts without rebuilding the options. ReportDelivery
 * flushes once when started and then sleeps on the clock; Stop ends the loop.
 */
#include "app/report_wiring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_connection.h"
#include "fakes/fake_http_client.h"
#include "fakes/temp_dir.h"

namespace mirakon::app {
namespace {

TEST(ReportWiringTest, IdentityAndTheSwitchComeFromTheSettings) {
  fakes::TempDir tmp;
  SettingsStore settings(tmp.Sub("settings.json"));
  settings.Load([] { return "2f1c0e8a-0000-4000-8000-000000000001"; });
  report::ReporterOptions o = ShellReporterOptions(tmp.path(), "darwin", "macOS 14.5 arm64", settings);
  EXPECT_EQ(o.dir, tmp.Sub("reports"));
  EXPECT_EQ(o.platform, "darwin");
  EXPECT_EQ(o.client_version, "1.1.1");
  EXPECT_EQ(o.core_version, "1.14.3-mirakon.1");
  EXPECT_EQ(o.os_version, "macOS 14.5 arm64");
  EXPECT_EQ(o.install_id, "2f1c0e8a-0000-4000-8000-000000000001");
  ASSERT_TRUE(o.enabled);
  EXPECT_TRUE(o.enabled());
  // Switched off in the menu: the reporter sees it at once.
  (void)settings.Update([](Settings& s) { s.error_reporting = false; });
  EXPECT_FALSE(o.enabled());
}

TEST(ReportWiringTest, TailIsTheCheckSummaryThenTheLastFortyLogLines) {
  fakes::TempDir tmp;
  fakes::CallLog log;
  fakes::FakeConnection connection(&log);
  connection.set_probe_summary("SorellVPN 检测 12:00:00\n检测通过：延迟 85 ms");
  connection.set_log_path(tmp.Sub("core.log"));

  // No log yet: the summary alone.
  EXPECT_THAT(ReportTail(connection),
              ::testing::ElementsAre("SorellVPN 检测 12:00:00\n检测通过：延迟 85 ms"));

  std::string text;
  for (int i = 1; i <= 50; ++i) text += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(files::Write(tmp.Sub("core.log"), text));
  std::vector<std::string> tail = ReportTail(connection);
  ASSERT_EQ(tail.size(), 41u);
  EXPECT_EQ(tail[0], "SorellVPN 检测 12:00:00\n检测通过：延迟 85 ms");
  EXPECT_EQ(tail[1], "line 11");
  EXPECT_EQ(tail[40], "line 50");
}

TEST(ReportDeliveryTest, FirstFlushSendsWhatEarlierRunsLeftAndStopEndsTheLoop) {
  fakes::TempDir tmp;
  fakes::FakeClock clock;
  fakes::FakeHttpClient http;
  report::ReporterOptions o;
  o.dir = tmp.Sub("reports");
  o.direct_url = "http://collector.test/report";
  o.http = &http;
  o.clock = &clock;
  report::Reporter reporter(o);
  reporter.EnqueueNow("crash", "left over from the last run");
  ASSERT_EQ(reporter.Queued().size(), 1u);

  ReportDelivery delivery(reporter);
  delivery.Start();
  // The loop is waiting for its first period; the first flush has run or runs.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  delivery.Stop();
  EXPECT_EQ(http.RequestCount(), 1u);
  EXPECT_TRUE(reporter.Queued().empty());

  // Raised: no delivery at the end, even with a report waiting.
  reporter.EnqueueNow("other", "queued at quit");
  // A second Stop on a loop that has already ended sends nothing, and the new report stays queued.
  delivery.Stop();
  EXPECT_EQ(http.RequestCount(), 1u);
  EXPECT_EQ(reporter.Queued().size(), 1u);
}

}  // namespace
}  // namespace mirakon::app
