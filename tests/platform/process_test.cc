/*
 * Tests the process helpers that need no child: the text ExitStatus gives for exits and signals,
 * LookPath's search through a colon-separated folder list, and how MakeCommand fills a Command.
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace mirakon::platform {
namespace {

// Exit 0 reads "<nil>" and other exits "exit status N". Signals give their lower-case name, with "
// (core dumped)" appended when flagged, and a number without a name gives "signal N".
TEST(ExitStatusTest, TextLikeTheCoreReports) {
  struct Case {
    ExitStatus status;
    const char* text;
  };
  const Case kCases[] = {
      {ExitStatus::Exited(0), "<nil>"},
      {ExitStatus::Exited(1), "exit status 1"},
      {ExitStatus::Exited(255), "exit status 255"},
      {ExitStatus::Signaled(SIGTERM), "signal: terminated"},
      {ExitStatus::Signaled(SIGINT), "signal: interrupt"},
      {ExitStatus::Signaled(SIGKILL), "signal: killed"},
      {ExitStatus::Signaled(SIGSEGV, true), "signal: segmentation fault (core dumped)"},
      {ExitStatus::Signaled(SIGABRT), "signal: aborted"},
      {ExitStatus::Signaled(77), "signal: signal 77"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.status.Text(), c.text);
  }
  EXPECT_TRUE(ExitStatus::Exited(0).success());
  EXPECT_FALSE(ExitStatus::Signaled(SIGTERM).success());
}

// Folders a and b each hold a tool that must be skipped, one not executable and one a folder, so
// only the tool in c is found.
TEST(LookPathTest, FindsExecutableRegularFilesInAbsoluteFolders) {
  fakes::TempDir tmp;
  const std::string a = tmp.Sub("a"), b = tmp.Sub("b"), c = tmp.Sub("c");
  for (const auto& d : {a, b, c}) ASSERT_TRUE(files::MakeDirs(d));
  ASSERT_TRUE(files::Write(a + "/tool", "not executable", 0644));
  ASSERT_TRUE(files::MakeDirs(b + "/tool"));  // a folder, though searchable
  ASSERT_TRUE(files::Write(c + "/tool", "#!/bin/sh\n", 0755));

  EXPECT_EQ(LookPath("tool", a + ":" + b + ":" + c), c + "/tool");
  // Empty entries are skipped, and a trailing slash on a folder does not double in the result.
  EXPECT_EQ(LookPath("tool", "::" + c + "/"), c + "/tool");
  EXPECT_EQ(LookPath("tool", a + ":" + b), std::nullopt);
  EXPECT_EQ(LookPath("tool", ""), std::nullopt);
  // A name holding a slash is not searched for in the list, even though tmp/c/tool exists.
  EXPECT_EQ(LookPath("c/tool", tmp.path()), std::nullopt);

  // A relative folder never counts, even when it holds the program.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // After chdir the relative entry c really holds the tool, so only the relative-folder rule
  // rejects it. The old folder is restored at the end.
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  EXPECT_EQ(LookPath("tool", "c"), std::nullopt);
  EXPECT_EQ(LookPath("tool", ".:c:" + c), c + "/tool");
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(MakeCommandTest, RepeatsThePathAsFirstArgument) {
  Command cmd = MakeCommand("/opt/core", {"run", "-c", "x"});
  EXPECT_EQ(cmd.path, "/opt/core");
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"/opt/core", "run", "-c", "x"}));
  // An unset env and a false new_process_group are the defaults the integration tests change.
  EXPECT_FALSE(cmd.env.has_value());
  EXPECT_FALSE(cmd.new_process_group);
}

}  // namespace
}  // namespace mirakon::platform
