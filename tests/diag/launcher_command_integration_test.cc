// Runs `mirakon-diag launcher` as users run it, then runs the command it
// prints with the fake script runners against temporary folders, so the
// whole privileged script is exercised from the tool's output.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/sha256.h"
#include "fakes/running.h"
#include "fakes/temp_dir.h"
#include "platform/process.h"

// Read in Printed to copy this process's whole environment into the printed command.
extern char** environ;

namespace mirakon::diag {
namespace {

using fakes::Running;
using fakes::WaitFor;

// Paths supplied as macros: the mirakon-diag binary, the folder holding the fake script runners,
// and the program that the bin/core script execs.
constexpr char kDiag[] = MIRAKON_DIAG;
constexpr char kFakesDir[] = MIRAKON_FAKES_DIR;
constexpr char kStandinCore[] = MIRAKON_STANDIN_CORE;
// A minimal config with one tun inbound; on linux its SHA-256 is passed as --config-digest and
// must match the file the launcher copies.
constexpr char kConfig[] = "{\"log\": {}, \"inbounds\": [{\"type\": \"tun\", \"tag\": \"tun-in\"}]}\n";

// Gives "<missing>" when the file can't be read, so EXPECT_EQ shows a plain mismatch.
std::string ReadOr(const std::string& path) {
  auto r = files::Read(path);
  return r ? *r : "<missing>";
}

class LauncherCommandTest : public ::testing::Test {
 protected:
  // state_ is where the fakes and the core leave their records, data_ holds config.json, and root_
  // is passed as --state-dir. The "dns" folder and an empty "order" file exist before anything
  // runs. core_ is a shell script that sets MIRAKON_STANDIN_DIR to state_ and execs kStandinCore
  // with every argument, each path shell-quoted.
  void SetUp() override {
    state_ = tmp_.Sub("state");
    data_ = tmp_.Sub("data");
    root_ = tmp_.Sub("root");
    ASSERT_TRUE(files::MakeDirs(state_ + "/dns"));
    ASSERT_TRUE(files::Write(state_ + "/order", ""));
    ASSERT_TRUE(files::MakeDirs(data_));
    ASSERT_TRUE(files::MakeDirs(tmp_.Sub("bin"), 0755));
    core_ = tmp_.Sub("bin/core");
    ASSERT_TRUE(files::Write(core_,
                             "#!/bin/sh\nMIRAKON_STANDIN_DIR=" + ShellQuote(state_) + " exec " +
                                 ShellQuote(kStandinCore) + " \"$@\"\n",
                             0755));
    ASSERT_TRUE(files::Write(data_ + "/config.json", kConfig));
  }

  static std::string FakesPath() {
    // fakes/macos and fakes/linux come before the system folders, so commands looked up by name
    // reach the fakes first.
    return "PATH=" + std::string(kFakesDir) + "/macos:" + std::string(kFakesDir) + "/linux:/usr/bin:/bin";
  }

  // Runs mirakon-diag with `args` to its end, the fake script runners first
  // in its search path; the lines it printed.
  std::vector<std::string> Diag(const std::vector<std::string>& args, std::string* exit_text) {
    platform::Command cmd = platform::MakeCommand(kDiag, args);
    // The environment holds only this PATH.
    cmd.env = std::vector<std::string>{FakesPath()};
    Running run(cmd);
    EXPECT_TRUE(WaitFor([&] { return run.exited(); }));
    *exit_text = run.exit_text();
    return run.lines();
  }

  // The command the tool printed (one JSON string a line: path, then the
  // argument list), with the fakes' state folder in its environment.
  std::optional<platform::Command> Printed(const std::vector<std::string>& lines) {
    // Each printed line must parse as a JSON string. The first value is the path and the rest are
    // the arguments, so fewer than two values gives nullopt.
    std::vector<std::string> values;
    for (const std::string& line : lines) {
      auto j = json::Parse(line);
      if (!j || !j->is_string()) {
        ADD_FAILURE() << "not a JSON string: " << line;
        return std::nullopt;
      }
      values.push_back(j->get<std::string>());
    }
    if (values.size() < 2) return std::nullopt;
    platform::Command cmd;
    cmd.path = values[0];
    cmd.args.assign(values.begin() + 1, values.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    // Passes state_ to the fakes under MIRAKON_FAKE_STATE, on top of the copied environment.
    env.push_back("MIRAKON_FAKE_STATE=" + state_);
    cmd.env = env;
    return cmd;
  }

  std::vector<std::string> CoreCommand() {
    // After "--" comes the core command. -c and -D point into data_, and the test checks that they
    // were rewritten to paths under root_ before the core ran.
    return {"--", core_, "run", "-c", data_ + "/config.json", "-D", data_, "--disable-color"};
  }

  fakes::TempDir tmp_;
  std::string state_, data_, root_, core_;
};

TEST_F(LauncherCommandTest, PrintedScriptRunsTheCoreOnThePrivateCopy) {
  for (const char* platform : {"linux", "darwin"}) {
    SCOPED_TRACE(platform);
    // One fixture serves both platforms, so the args file and the .stop marker left by the
    // previous pass are removed first; neither call fails when the file is missing.
    std::filesystem::remove(state_ + "/args");
    ::unlink((data_ + "/.stop").c_str());
    // The script stops the core when the app's process ends; this test is
    // the app.
    std::vector<std::string> args = {"launcher", "--platform", platform, "--state-dir", root_,
                                     "--app-pid", std::to_string(::getpid())};
    if (std::string(platform) == "linux") {
      args.push_back("--config-digest");
      args.push_back(Sha256Hex(kConfig));
    }  // else the digest of the file as it is now
    for (const auto& a : CoreCommand()) args.push_back(a);
    std::string exit_text;
    std::vector<std::string> lines = Diag(args, &exit_text);
    // "<nil>" is the exit text of a clean exit.
    ASSERT_EQ(exit_text, "<nil>");
    std::optional<platform::Command> cmd = Printed(lines);
    ASSERT_TRUE(cmd.has_value());

    Running run(*cmd);
    ASSERT_TRUE(run.ok());
    // Waits for either the utun marker in state_ or the end of the script; the next line tells a
    // running core apart from an early failure.
    ASSERT_TRUE(WaitFor([&] { return files::Exists(state_ + "/utun") || run.exited(); })) << run.output();
    ASSERT_FALSE(run.exited()) << run.output();
    // The core's arguments are recorded each ended by a NUL, and std::string("run\0-c\0", 7) needs
    // its explicit length because otherwise the literal would end at its first NUL. The config now
    // comes from root_/config.json, and the data folder is root_/core.
    EXPECT_EQ(ReadOr(state_ + "/args"),
              std::string("run\0-c\0", 7) + root_ + "/config.json" + std::string(1, '\0') + "-D" +
                  std::string(1, '\0') + root_ + "/core" + std::string(1, '\0') + "--disable-color" +
                  std::string(1, '\0'));
    // Writing .stop into the data folder ends the run, which must then exit cleanly.
    ASSERT_TRUE(files::Write(data_ + "/.stop", "stop\n"));
    ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << run.output();
    EXPECT_EQ(run.exit_text(), "<nil>") << run.output();
    if (std::string(platform) == "darwin") {
      // On darwin the fake records the prompt shown when asking for administrator rights.
      EXPECT_EQ(ReadOr(state_ + "/prompt"), "SorellVPN 需要管理员权限来创建虚拟网卡（utun）。");
    }
  }
}

TEST_F(LauncherCommandTest, WrongDigestIsRefusedByTheRootSide) {
  // The digest of other text never matches config.json.
  std::vector<std::string> args = {"launcher", "--platform", "linux", "--state-dir", root_, "--config-digest",
                                   Sha256Hex("something else")};
  for (const auto& a : CoreCommand()) args.push_back(a);
  std::string exit_text;
  std::optional<platform::Command> cmd = Printed(Diag(args, &exit_text));
  ASSERT_TRUE(cmd.has_value());
  Running run(*cmd);
  ASSERT_TRUE(WaitFor([&] { return run.exited(); }));
  // The refusal exits with status 78 and the core never starts, so no args file is written.
  EXPECT_EQ(run.output(), "mirakon-launcher refused: the configuration changed after it was written\n");
  EXPECT_EQ(run.exit_text(), "exit status 78");
  EXPECT_FALSE(files::Exists(state_ + "/args"));
}

TEST_F(LauncherCommandTest, BadOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* exit_text;
    const char* first_line;
  };
  // Checks done by the launcher itself exit 1, while flag errors exit 2 and print a usage line
  // second. An unreadable config with no digest given reports the digest error.
  const Case kCases[] = {
      {"digest too short", {"launcher", "--config-digest", "abc", "--", "/c", "run", "-c", "/d/c.json", "-D", "/d"},
       "exit status 1", "launcher: configuration digest is not 64 hex digits"},
      {"relative data folder", {"launcher", "--config-digest", std::string(64, 'a'), "--", "/c", "run", "-c",
                                "/d/c.json", "-D", "d"},
       "exit status 1", "launcher: data folder is not an absolute path: d"},
      {"unreadable config, no digest", {"launcher", "--", "/c", "run", "-c", "/nonexistent/c.json", "-D", "/d"},
       "exit status 1", "launcher: configuration digest is not 64 hex digits"},
      {"state dir without value", {"launcher", "--state-dir", "--", "/c"}, "exit status 2",
       "mirakon-diag launcher: --state-dir needs a value"},
      {"no program", {"launcher", "--state-dir", "/s"}, "exit status 2",
       "mirakon-diag launcher: -- PROGRAM ARG... missing"},
      {"app pid not a number", {"launcher", "--app-pid", "1;x", "--", "/c"}, "exit status 2",
       "mirakon-diag launcher: --app-pid takes a process id"},
      {"unknown option", {"launcher", "--mode=x", "--", "/c"}, "exit status 2",
       "mirakon-diag launcher: unknown option --mode"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string exit_text;
    std::vector<std::string> lines = Diag(c.args, &exit_text);
    EXPECT_EQ(exit_text, c.exit_text);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with(c.first_line)) << lines[0];
    // Only usage errors are followed by a usage line.
    if (c.exit_text == std::string("exit status 2")) {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_TRUE(lines[1].starts_with("usage: mirakon-diag launcher")) << lines[1];
    }
  }
}

}  // namespace
}  // namespace mirakon::diag
