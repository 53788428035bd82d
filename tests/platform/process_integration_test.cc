// Starts real processes (sh, printf, sleep); a guard kills each long-lived one
// when its test ends, also when an assertion failed.
#include "platform/process.h"

#include <pthread.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/running.h"

namespace mirakon::platform {
namespace {

// What one run leaves behind: every output line in order, and the exit status as its Text formats
// it.
struct Outcome {
  std::vector<std::string> lines;
  std::string exit_text;
};

// Runs `cmd` to its end, reading all of its output.
Outcome RunToEnd(Command cmd) {
  Outcome out;
  auto proc = Process::Start(std::move(cmd));
  // On a failed start the error text goes into the failure message and an empty Outcome is
  // returned, so the caller's own expectations fail too.
  EXPECT_TRUE(proc.has_value()) << (proc ? "" : proc.error().text());
  if (!proc) return out;
  // The output is read to its end before Wait, so a child writing more than the pipe holds cannot
  // block while the parent waits for it.
  std::unique_ptr<LineReader> reader = (*proc)->TakeOutput();
  std::string line;
  while (reader->Next(line)) out.lines.push_back(line);
  auto status = (*proc)->Wait();
  EXPECT_TRUE(status.has_value());
  // exit_text stays empty when Wait fails.
  if (status) out.exit_text = status->Text();
  return out;
}

// Runs script with /bin/sh -c. MakeCommand repeats the path as args[0], so the script lands in
// args[2].
Command Sh(const std::string& script) { return MakeCommand("/bin/sh", {"-c", script}); }

// Standard error joins standard output in one reader, in write order. A last line without a line
// end is still returned, and a clean exit reads "<nil>".
TEST(ProcessTest, JoinsOutputAndReportsExit) {
  struct Case {
    const char* script;
    std::vector<std::string> lines;
    const char* exit_text;
  };
  const Case kCases[] = {
      {"echo out; echo err >&2; echo out2", {"out", "err", "out2"}, "<nil>"},
      {"printf 'no line end'; exit 3", {"no line end"}, "exit status 3"},
      {"echo bye; kill -TERM $$", {"bye"}, "signal: terminated"},
      {"kill -INT $$", {}, "signal: interrupt"},
      // Standard input is empty, not this program's.
      {"cat; echo done", {"done"}, "<nil>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    Outcome o = RunToEnd(Sh(c.script));
    EXPECT_EQ(o.lines, c.lines);
    EXPECT_EQ(o.exit_text, c.exit_text);
  }
}

TEST(ProcessTest, PassesArgumentsVerbatimWithoutAShell) {
  // Each word carries one kind of shell syntax, including the empty word. With no shell in
  // between, printf must receive them unchanged.
  const std::vector<std::string> words = {"a b", "$(echo no)", "`echo no`", "it's", "\"q\"", "back\\slash",
                                          "", "*"};
  std::vector<std::string> rest = {"%s|\\n"};
  rest.insert(rest.end(), words.begin(), words.end());
  Command cmd = MakeCommand("/usr/bin/printf", rest);
  Outcome o = RunToEnd(cmd);
  // printf writes one "%s|" per word and "\n" after each; read back as lines.
  std::vector<std::string> want;
  for (const auto& w : words) want.push_back(w + "|");
  EXPECT_EQ(o.lines, want);
}

TEST(ProcessTest, UsesGivenFirstArgumentAndEnvironment) {
  Command cmd = Sh("echo \"$0\" \"${ONLY_THIS-unset}\" \"${HOME-no home}\"");
  // args[0] gets a name of its own, which the shell reports as $0, while path still selects
  // /bin/sh.
  cmd.args = {"custom-name", "-c", cmd.args[2]};
  // A given env replaces the whole environment, so HOME is absent and the shell prints its default
  // text.
  cmd.env = std::vector<std::string>{"ONLY_THIS=yes"};
  EXPECT_EQ(RunToEnd(cmd).lines, std::vector<std::string>{"custom-name yes no home"});
}

TEST(ProcessTest, ChildStartsWithDefaultSignals) {
  // A caller that blocks or ignores signals must not pass that on: the core
  // would then ignore the stop request.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // SIGTERM is blocked on this thread and SIGINT is ignored for the process before the two starts.
  // Both are put back before the expectations run, so later tests start from the old state.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  struct sigaction ignore = {}, old_int = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGINT, &ignore, &old_int), 0);

  // Each script signals itself. With default dispositions the shell dies at once and never prints
  // survived, and the sleep only matters if it lived.
  Outcome blocked = RunToEnd(Sh("kill -TERM $$; sleep 5; echo survived"));
  Outcome ignored = RunToEnd(Sh("kill -INT $$; sleep 5; echo survived"));

  ASSERT_EQ(sigaction(SIGINT, &old_int, nullptr), 0);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
  EXPECT_EQ(blocked.exit_text, "signal: terminated");
  EXPECT_EQ(ignored.exit_text, "signal: interrupt");
}

TEST(ProcessTest, SignalsUntilReaped) {
  auto proc = Process::Start(MakeCommand("/bin/sleep", {"600"}));
  ASSERT_TRUE(proc.has_value());
  Process& p = **proc;
  fakes::KillOnExit guard(p);
  EXPECT_GT(p.pid(), 0);
  EXPECT_EQ(p.command().path, "/bin/sleep");
  ASSERT_TRUE(p.Signal(SIGKILL));
  auto status = p.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Text(), "signal: killed");

  // Wait after reaping returns the same status again rather than an error.
  auto again = p.Wait();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Text(), "signal: killed");
  // A signal after reaping is refused, since the pid may by then belong to another process.
  Status late = p.Signal(SIGTERM);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "process already finished");
  // SignalGroup needs new_process_group at start, which this command did not set.
  EXPECT_FALSE(p.SignalGroup(SIGTERM)) << "not started as a group leader";
  // TakeOutput hands the reader over once, and every later call gets nullptr.
  EXPECT_NE(p.TakeOutput(), nullptr);
  EXPECT_EQ(p.TakeOutput(), nullptr);
}

TEST(ProcessTest, SignalGroupReachesGrandchildren) {
  Command cmd = Sh("sleep 600 & echo started; wait");
  // The shell becomes a group leader, so SignalGroup also reaches the background sleep it starts.
  cmd.new_process_group = true;
  auto proc = Process::Start(cmd);
  ASSERT_TRUE(proc.has_value());
  fakes::KillOnExit guard(**proc);
  std::unique_ptr<LineReader> reader = (*proc)->TakeOutput();
  std::string line;
  // Reading the first line proves the shell has started the sleep before the group is killed.
  ASSERT_TRUE(reader->Next(line));
  ASSERT_TRUE((*proc)->SignalGroup(SIGKILL));
  // The output ends only once the background sleep, which holds the pipe too,
  // is gone as well.
  EXPECT_FALSE(reader->Next(line));
  auto status = (*proc)->Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Text(), "signal: killed");
}

// Start reports exec failures as errors naming the path with a lower-case cause. A folder fails
// with permission denied rather than not found.
TEST(ProcessTest, StartFailureNamesProgram) {
  auto proc = Process::Start(MakeCommand("/nonexistent/core", {"run"}));
  ASSERT_FALSE(proc.has_value());
  EXPECT_EQ(proc.error().text(), "exec /nonexistent/core: no such file or directory");

  auto dir = Process::Start(MakeCommand("/tmp"));
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().text(), "exec /tmp: permission denied");
}

}  // namespace
}  // namespace mirakon::platform
