// Runs `mirakon-diag run` as support does: a headless connection with the
// stand-in core, checked against HTTP servers on loopback, in a home folder
// of its own.

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/check_endpoints.h"
#include "fakes/temp_dir.h"
#include "platform/process.h"

namespace mirakon::diag {
namespace {

constexpr char kDiag[] = MIRAKON_DIAG;
constexpr char kStandinCore[] = MIRAKON_STANDIN_CORE;

// Tests that need a profile write this text to profile.json in the data folder.
// NoProfileExitsOneWithTheError leaves it out.
constexpr char kProfile[] = R"({
  "server": "h.example",
  "server_port": 443,
  "uuid": "0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41",
  "server_name": "www.apple.com",
  "public_key": "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA",
  "short_id": "ab12",
  "flow": "xtls-rprx-vision",
  "fingerprint": "chrome"
})";

// exit_text is the wait status's text, or the wait error's text when waiting fails. The tests
// compare it with "<nil>" for a clean exit and "exit status N" otherwise.
struct Outcome {
  std::string exit_text;
  std::vector<std::string> lines;  // standard output and error, joined
};

class RunCommandTest : public ::testing::Test {
 protected:
  // Each test gets a fresh data folder, share/MirakonVPN under the temporary home, with
  // settings.json setting error_reporting to false. XDG_DATA_HOME in Run points the program at the
  // share folder, so this is where it looks.
  void SetUp() override {
    ASSERT_TRUE(checks_.Start());
    data_ = tmp_.Sub("share/MirakonVPN");
    ASSERT_TRUE(files::MakeDirs(data_));
    ASSERT_TRUE(files::Write(files::Join(data_, "settings.json"), R"({"error_reporting": false})"));
  }

  std::string Probes() const { return checks_.UrlList(); }

  // Runs mirakon-diag run with `args`; `stop_after` sends SIGINT that long
  // after the start. Kills it if it outlives 60 s.
  Outcome Run(const std::vector<std::string>& args,
              std::chrono::milliseconds stop_after = std::chrono::milliseconds(0)) {
    // "run" is always the first argument, so Run({"extra"}) starts `mirakon-diag run extra`.
    std::vector<std::string> full = {"run"};
    full.insert(full.end(), args.begin(), args.end());
    platform::Command cmd = platform::MakeCommand(kDiag, full);
    // The environment is replaced by these three variables alone, so the child sees only the
    // temporary home and data folder.
    cmd.env = std::vector<std::string>{"HOME=" + tmp_.path(), "XDG_DATA_HOME=" + tmp_.Sub("share"),
                                       "PATH=/usr/bin:/bin"};
    auto started = platform::Process::Start(cmd);
    Outcome out;
    // When the start fails, no threads exist yet, so the empty Outcome can be returned at once;
    // the later assertions then fail as well.
    if (!started) {
      ADD_FAILURE() << started.error().text();
      return out;
    }
    std::unique_ptr<platform::Process> proc = std::move(*started);
    std::unique_ptr<platform::LineReader> reader = proc->TakeOutput();
    // With the default stop_after of zero this thread ends at once, and only --seconds or the
    // guard ends the run.
    std::thread killer([&proc, stop_after] {
      if (stop_after.count() > 0) {
        std::this_thread::sleep_for(stop_after);
        (void)proc->Signal(SIGINT);
      }
    });
    // Signal 0 tests whether the process still exists. 600 checks, 100 ms apart, make the 60 s
    // limit. After the limit it sends SIGKILL, which closes the output so the read loop below
    // ends.
    std::thread guard([&proc] {
      for (int i = 0; i < 600; ++i) {
        if (!proc->Signal(0)) return;  // reaped
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ADD_FAILURE() << "mirakon-diag run did not end";
      (void)proc->Signal(SIGKILL);
    });
    // Output is read to its end before Wait, so the child never blocks on a full pipe while the
    // test waits for it.
    std::string line;
    while (reader->Next(line)) out.lines.push_back(line);
    auto status = proc->Wait();
    out.exit_text = status ? status->Text() : status.error().text();
    // Both threads capture proc by reference, so they must be joined before proc goes out of
    // scope.
    killer.join();
    guard.join();
    return out;
  }

  fakes::TempDir tmp_;
  fakes::CheckEndpoints checks_;
  std::string data_;
};

// Each status line is the state number, a tab, the state's text, a tab, then the displayed text.
TEST_F(RunCommandTest, ConnectsPrintsEveryChangeAndStopsAfterTheTime) {
  ASSERT_TRUE(files::Write(files::Join(data_, "profile.json"), kProfile));
  Outcome o = Run({"--seconds", "2", "--core", kStandinCore, "--probe-urls", Probes()});
  EXPECT_EQ(o.exit_text, "<nil>");
  // Exactly four lines: two starting states, one connected, one disconnected when the two seconds
  // run out.
  ASSERT_EQ(o.lines.size(), 4u) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.lines[0], "1\tstarting\t○ 正在连接…");
  EXPECT_EQ(o.lines[1], "1\tchecking\t○ 正在检测连通性…");
  // The latency differs from run to run, so only the text before it is checked.
  EXPECT_TRUE(o.lines[2].starts_with("2\tconnected\t● 已连接 · 智能分流 · 延迟 ")) << o.lines[2];
  EXPECT_EQ(o.lines[3], "0\tdisconnected\t○ 未连接");
  // The run leaves the generated config and the core's log in the data folder.
  EXPECT_TRUE(files::Exists(files::Join(data_, "config.json")));
  EXPECT_TRUE(files::Exists(files::Join(data_, "core.log")));
}

// Without --seconds only the SIGINT sent after 1.5 s ends the run. It still exits cleanly and
// reports disconnected last.
TEST_F(RunCommandTest, SigintStopsIt) {
  ASSERT_TRUE(files::Write(files::Join(data_, "profile.json"), kProfile));
  Outcome o = Run({"--core=" + std::string(kStandinCore), "--probe-urls=" + Probes()},
                  std::chrono::milliseconds(1500));
  EXPECT_EQ(o.exit_text, "<nil>");
  ASSERT_FALSE(o.lines.empty());
  EXPECT_EQ(o.lines.back(), "0\tdisconnected\t○ 未连接");
}

// No profile.json exists here, so the run fails after the first state. Its last line is the error
// as written to standard error.
TEST_F(RunCommandTest, NoProfileExitsOneWithTheError) {
  Outcome o = Run({"--seconds", "30", "--core", kStandinCore, "--probe-urls", Probes()});
  EXPECT_EQ(o.exit_text, "exit status 1");
  EXPECT_EQ(o.lines, (std::vector<std::string>{
                         "1\tstarting\t○ 正在连接…",
                         "0\tno profile imported yet\t○ 已断开：no profile imported yet",
                         "run: no profile imported yet"}));
}

// The core path holds a tab and a line end. In status lines they are written as \t and \n, so each
// status stays one line with its tab-separated fields intact.
TEST_F(RunCommandTest, TabsAndLineEndsInTextsAreEscaped) {
  ASSERT_TRUE(files::Write(files::Join(data_, "profile.json"), kProfile));
  const std::string core = tmp_.Sub("no\tsuch\ncore");
  Outcome o = Run({"--seconds", "30", "--core", core, "--probe-urls", Probes()});
  EXPECT_EQ(o.exit_text, "exit status 1");
  ASSERT_EQ(o.lines.size(), 4u) << ::testing::PrintToString(o.lines);
  EXPECT_EQ(o.lines[0], "1\tstarting\t○ 正在连接…");
  const std::string escaped = tmp_.Sub("no\\tsuch\\ncore");
  EXPECT_TRUE(o.lines[1].starts_with("0\texec " + escaped + ": ")) << o.lines[1];
  EXPECT_NE(o.lines[1].find("\t○ 已断开：exec " + escaped + ": "), std::string::npos) << o.lines[1];
  // The error itself goes to standard error as it is: its line end splits
  // it here.
  EXPECT_EQ(o.lines[2], "run: exec " + tmp_.Sub("no\tsuch"));
  // The rest of the error, after the line end in the path.
  EXPECT_EQ(o.lines[3], "core: no such file or directory");
}

TEST_F(RunCommandTest, BadArgumentsGiveTheUsage) {
  // Each case is rejected. The cases are: zero, negative or fractional seconds; a missing value;
  // three or five probe URLs; an empty URL among four; an unknown flag value; and a stray
  // argument.
  const std::vector<std::vector<std::string>> kCases = {
      {"--seconds", "0"},
      {"--seconds", "-3"},
      {"--seconds", "1.5"},
      {"--seconds"},
      {"--probe-urls", "http://a/,http://b/,http://c/"},
      {"--probe-urls", "http://a/,http://b/,http://c/,http://d/,http://e/"},
      {"--probe-urls", "http://a/,,http://c/,http://d/"},
      {"--colour", "blue"},
      {"extra"},
  };
  for (const auto& args : kCases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome o = Run(args);
    // Argument errors exit with 2, unlike the 1 of a failed run.
    EXPECT_EQ(o.exit_text, "exit status 2");
    // The shared reader's form: why, then the usage.
    ASSERT_GE(o.lines.size(), 2u);
    EXPECT_TRUE(o.lines[0].starts_with("mirakon-diag run: ")) << o.lines[0];
    EXPECT_TRUE(o.lines[1].starts_with("usage: mirakon-diag run [--seconds N]")) << o.lines[1];
  }
  // None of the rejected runs got far enough to write the generated config.
  EXPECT_FALSE(files::Exists(files::Join(data_, "config.json")));
}

}  // namespace
}  // namespace mirakon::diag
