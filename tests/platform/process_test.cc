#include "platform/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace mirakon::platform {
namespace {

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

TEST(LookPathTest, FindsExecutableRegularFilesInAbsoluteFolders) {
  fakes::TempDir tmp;
  const std::string a = tmp.Sub("a"), b = tmp.Sub("b"), c = tmp.Sub("c");
  for (const auto& d : {a, b, c}) ASSERT_TRUE(files::MakeDirs(d));
  ASSERT_TRUE(files::Write(a + "/tool", "not executable", 0644));
  ASSERT_TRUE(files::MakeDirs(b + "/tool"));  // a folder, though searchable
  ASSERT_TRUE(files::Write(c + "/tool", "#!/bin/sh\n", 0755));

  EXPECT_EQ(LookPath("tool", a + ":" + b + ":" + c), c + "/tool");
  EXPECT_EQ(LookPath("tool", "::" + c + "/"), c + "/tool");
  EXPECT_EQ(LookPath("tool", a + ":" + b), std::nullopt);
  EXPECT_EQ(LookPath("tool", ""), std::nullopt);
  EXPECT_EQ(LookPath("c/tool", tmp.path()), std::nullopt);

  // A relative folder never counts, even when it holds the program.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  EXPECT_EQ(LookPath("tool", "c"), std::nullopt);
  EXPECT_EQ(LookPath("tool", ".:c:" + c), c + "/tool");
  ASSERT_EQ(::chdir(cwd), 0);
}

// Feeds `data` through a pipe from another thread, as a child would.
std::vector<std::string> ReadLines(const std::string& data) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([fd = fds[1], &data] {
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(fd, data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  std::string line;
  while (reader.Next(line)) lines.push_back(line);
  writer.join();
  return lines;
}

TEST(LineReaderTest, SplitsLikeTheCoreOutputReader) {
  const std::size_t kMax = LineReader::kMaxLine;
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"empty output", "", {}},
      {"plain lines", "a\nb\n", {"a", "b"}},
      {"CR before LF dropped", "a\r\nb\r\n", {"a", "b"}},
      {"CR elsewhere kept", "a\rb\n\r\r\n", {"a\rb", "\r"}},
      {"last line without LF", "a\nlast", {"a", "last"}},
      {"last line without LF loses its CR", "a\nlast\r", {"a", "last"}},
      {"empty lines", "\n\nx\n", {"", "", "x"}},
      {"line longer than the first buffer", std::string(200000, 'g') + "\nh\n",
       {std::string(200000, 'g'), "h"}},
      {"line of exactly the limit", std::string(kMax, 'y') + "\nz", {std::string(kMax, 'y'), "z"}},
      {"too long: cut, rest of the line dropped",
       std::string(kMax + kMax / 2, 'x') + "\nnext\n", {std::string(kMax, 'x'), "next"}},
      {"too long: several limits in one line", std::string(3 * kMax + 5, 'w') + "\nnext",
       {std::string(kMax, 'w'), "next"}},
      {"too long without LF at the end", std::string(kMax + 10, 'v'), {std::string(kMax, 'v')}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got = ReadLines(c.input);
    ASSERT_EQ(got.size(), c.lines.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i] == c.lines[i]) << "line " << i << " differs (" << got[i].size() << " bytes)";
    }
  }
}

TEST(MakeCommandTest, RepeatsThePathAsFirstArgument) {
  Command cmd = MakeCommand("/opt/core", {"run", "-c", "x"});
  EXPECT_EQ(cmd.path, "/opt/core");
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"/opt/core", "run", "-c", "x"}));
  EXPECT_FALSE(cmd.env.has_value());
  EXPECT_FALSE(cmd.new_process_group);
}

}  // namespace
}  // namespace mirakon::platform
