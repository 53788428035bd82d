// Start and Stop without a core process; the rest runs the core for real
// (core_process_integration_test.cc).

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/recording_report_sink.h"
#include "fakes/temp_dir.h"
#include "runner/runner.h"

namespace mirakon::runner {
namespace {

// Start without an imported profile must fail before anything is launched. The hook sees kStarting
// and then kStopped carrying the same error text, the sink gets no report or secret, and no log
// file appears. core_bin names a path in the temp dir that the test never creates.
TEST(CoreProcessTest, StartWithoutProfileLaunchesNothing) {
  fakes::TempDir tmp;
  auto sink = std::make_shared<fakes::RecordingReportSink>();
  Runner r({.data_dir = tmp.path(), .core_bin = tmp.Sub("never-run"), .reporter = sink});
  std::vector<std::pair<State, std::string>> seen;
  r.SetOnState([&](State s, const std::string& t) { seen.emplace_back(s, t); });
  Status st = r.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no profile imported yet");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(State::kStarting, std::string("starting")));
  EXPECT_EQ(seen[1], std::make_pair(State::kStopped, std::string("no profile imported yet")));
  EXPECT_TRUE(sink->Reports().empty());
  EXPECT_TRUE(sink->Secrets().empty());
  EXPECT_FALSE(files::Exists(r.LogPath()));
}

TEST(CoreProcessTest, StopWithoutProcessChangesNoState) {
  Runner r({});
  int hooks = 0;
  // The state is set before the hook is installed, so the only hook call that could be counted
  // would come from Stop. With no process, Stop must leave both kStopped and its text as they are.
  r.SetState(State::kStopped, "core exited: see core.log");
  r.SetOnState([&](State, const std::string&) { ++hooks; });
  r.Stop();
  EXPECT_EQ(r.State(), State::kStopped);
  EXPECT_EQ(hooks, 0);
}

}  // namespace
}  // namespace mirakon::runner
