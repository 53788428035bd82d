/*
 * Tests the crash handler: the panic text, the captured stack, and what happens inside forked
 * death-test children. An exception that escapes the armed thread queues a crash report when
 * reporting is on, then the stop-core hook runs and the process exits with 2. An exception on
 * another thread still kills the process, but queues no report.
 */
#include "app/crash_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "base/files.h"
#include "fakes/temp_dir.h"
#include "report/reporter.h"

namespace mirakon::app {
namespace {

TEST(PanicTextTest, FailureThenStack) {
  EXPECT_EQ(PanicText("boom", "main\nstart\n"), "launcher panic: boom\nmain\nstart\n");
  // Empty failure and stack texts still give the prefix and one newline.
  EXPECT_EQ(PanicText("", ""), "launcher panic: \n");
}

TEST(CurrentStackTest, NamesFrames) {
  std::string stack = CurrentStack();
  EXPECT_FALSE(stack.empty());
  EXPECT_EQ(stack.back(), '\n');
}

// The handler in a child process (a death test forks): a thread of the child
// arms it as its main task and lets an exception escape. The child writes
// how many reports were queued when the core was stopped into "stopped".
void CrashInChild(const std::string& dir, bool reporting) {
  report::ReporterOptions o;
  o.dir = files::Join(dir, "reports");
  o.enabled = [reporting] { return reporting; };
  report::Reporter reporter(o);
  CrashHandler handler;
  handler.SetReporter(&reporter);
  // The hook writes how many reports are queued at the moment it runs, so the parent can tell that
  // the report came before the stop.
  handler.SetStopCore([&] {
    (void)files::Write(files::Join(dir, "stopped"), std::to_string(reporter.Queued().size()));
  });
  std::thread main_task([&] {
    // Arm is called on the thread whose exception must be handled, not on the test's own thread.
    handler.Arm();
    throw std::runtime_error("nil map write");
  });
  main_task.join();
}

std::vector<std::string> QueuedIn(const std::string& dir) {
  report::ReporterOptions o;
  o.dir = files::Join(dir, "reports");
  return report::Reporter(o).Queued();
}

TEST(CrashHandlerDeathTest, QueuesACrashReportThenStopsTheCoreAndExitsTwo) {
  // Fast style forks the child without running the test binary again.
  GTEST_FLAG_SET(death_test_style, "fast");
  fakes::TempDir tmp;
  EXPECT_EXIT(CrashInChild(tmp.path(), true), ::testing::ExitedWithCode(2), "");
  // The child's queued files stay on disk, so the parent lists them with a fresh Reporter built
  // over the same folder.
  std::vector<std::string> queued = QueuedIn(tmp.path());
  ASSERT_EQ(queued.size(), 1u);
  std::string record = *files::Read(queued[0]);
  EXPECT_THAT(record, ::testing::HasSubstr(R"("error_type":"crash")"));
  EXPECT_THAT(record, ::testing::HasSubstr(R"("detail":"launcher panic: nil map write\n)"));
  // Queued before the core was stopped.
  EXPECT_EQ(*files::Read(tmp.Sub("stopped")), "1");
}

TEST(CrashHandlerDeathTest, WithReportingOffStillStopsTheCoreAndExitsTwo) {
  GTEST_FLAG_SET(death_test_style, "fast");
  fakes::TempDir tmp;
  EXPECT_EXIT(CrashInChild(tmp.path(), false), ::testing::ExitedWithCode(2), "");
  EXPECT_TRUE(QueuedIn(tmp.path()).empty());
  EXPECT_EQ(*files::Read(tmp.Sub("stopped")), "0");
}

TEST(CrashHandlerDeathTest, FailuresOnOtherThreadsAreNotCaught) {
  GTEST_FLAG_SET(death_test_style, "fast");
  fakes::TempDir tmp;
  // The worker thread never armed the handler, so the child dies without the handler's report.
  EXPECT_DEATH(
      {
        report::ReporterOptions o;
        o.dir = tmp.Sub("reports");
        report::Reporter reporter(o);
        CrashHandler handler;
        handler.SetReporter(&reporter);
        handler.Arm();
        std::thread other([] { throw std::runtime_error("on a worker"); });
        other.join();
      },
      "");
  EXPECT_TRUE(QueuedIn(tmp.path()).empty());
}

}  // namespace
}  // namespace mirakon::app
