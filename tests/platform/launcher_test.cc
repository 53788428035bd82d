#include "platform/launcher.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/quote.h"
#include "fakes/temp_dir.h"

namespace mirakon::platform {
namespace {

// Reads an AppleScript string literal at the start of `s` the way the
// script runner does; nullopt when it is malformed. `rest` gets what follows.
std::optional<std::string> ParseAppleScriptString(std::string_view s, std::string_view* rest) {
  if (s.empty() || s[0] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      *rest = s.substr(i + 1);
      return out;
    }
    if (c == '\\') {
      if (++i == s.size()) return std::nullopt;
      switch (s[i]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
      }
      continue;
    }
    out += c;
  }
  return std::nullopt;
}

TEST(AsqTest, QuotesForAppleScript) {
  struct Case {
    const char* in;
    const char* out;
  };
  constexpr Case kCases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {R"(\")", R"("\\\"")"},  // backslash, quote: two backslashes, then \"
      {"two\nlines\ttab", "\"two\nlines\ttab\""},
      {"it's $(x) `y` 需要", "\"it's $(x) `y` 需要\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Asq(c.in), c.out);
    std::string_view rest;
    EXPECT_EQ(ParseAppleScriptString(Asq(c.in), &rest), std::string(c.in));
    EXPECT_EQ(rest, "");
  }
}

class PrepareCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Sub("data dir");
    bin_ = tmp_.Sub("bin");
    ASSERT_TRUE(files::MakeDirs(data_));
    ASSERT_TRUE(files::MakeDirs(bin_));
  }

  LauncherOptions Options(bool root = false) {
    LauncherOptions o;
    o.is_root = [root] { return root; };
    o.app_pid = 4242;
    o.search_path = bin_;
    return o;
  }

  Command Core(const std::string& data_dir) {
    Command cmd = MakeCommand("/opt/app/sing-box",
                              {"run", "-c", files::Join(data_dir, "config.json"), "-D", data_dir,
                               "--disable-color"});
    cmd.env = std::vector<std::string>{"A=1"};
    cmd.new_process_group = true;
    return cmd;
  }

  // The shell script inside a prepared macOS command; fails the test when
  // the command is not `osascript -e PROGRAM` with the expected program.
  std::string ScriptOf(const Command& cmd) {
    EXPECT_EQ(cmd.args.size(), 3u);
    if (cmd.args.size() != 3) return "";
    EXPECT_EQ(cmd.args[0], cmd.path);
    EXPECT_EQ(cmd.args[1], "-e");
    std::string_view program = cmd.args[2];
    constexpr std::string_view kHead = "do shell script ";
    EXPECT_TRUE(program.starts_with(kHead));
    program.remove_prefix(kHead.size());
    std::string_view rest;
    std::optional<std::string> script = ParseAppleScriptString(program, &rest);
    EXPECT_TRUE(script.has_value());
    EXPECT_EQ(rest, std::string(" with prompt \"") + std::string(kAdminPrompt) +
                        "\" with administrator privileges");
    return script.value_or("");
  }

  static std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < s.size()) {
      std::size_t lf = s.find('\n', start);
      if (lf == std::string::npos) lf = s.size();
      out.push_back(s.substr(start, lf - start));
      start = lf + 1;
    }
    return out;
  }

  fakes::TempDir tmp_;
  std::string data_;
  std::string bin_;
};

TEST_F(PrepareCmdTest, LeavesCommandAloneWithoutDataFolderOrAsRoot) {
  struct Case {
    const char* name;
    std::vector<std::string> rest;
    bool root;
  };
  const Case kCases[] = {
      {"root", {"run", "-D", "/data"}, true},
      {"no -D", {"run", "-c", "/data/config.json"}, false},
      {"-D last", {"run", "-D"}, false},
      {"empty folder", {"run", "-D", ""}, false},
      {"last -D has an empty folder", {"run", "-D", "/data", "-D", ""}, false},
      {"no arguments at all", {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(files::Write(files::Join(data_, ".stop"), "stop\n"));
    Command cmd = MakeCommand("/opt/app/sing-box", c.rest);
    if (c.rest.empty()) cmd.args.clear();
    const Command before = cmd;
    NewMacLauncher(Options(c.root))->PrepareCmd(cmd);
    NewLinuxLauncher(Options(c.root))->PrepareCmd(cmd);
    EXPECT_EQ(cmd.path, before.path);
    EXPECT_EQ(cmd.args, before.args);
  }
  // None of them named this folder, so its stop file stays.
  EXPECT_TRUE(files::Exists(files::Join(data_, ".stop")));

  Command cmd = Core(data_);
  const Command before = cmd;
  NewMacLauncher(Options(true))->PrepareCmd(cmd);
  EXPECT_EQ(cmd.path, before.path);
  EXPECT_EQ(cmd.args, before.args);
  EXPECT_TRUE(files::Exists(files::Join(data_, ".stop"))) << "root starts the core without a stop file";
}

TEST_F(PrepareCmdTest, MacWrapsCoreIntoScriptRunner) {
  ASSERT_TRUE(files::Write(files::Join(data_, ".stop"), "stop\n"));
  ASSERT_TRUE(files::Write(files::Join(bin_, "osascript"), "#!/bin/sh\n", 0755));

  Command cmd = Core(data_);
  NewMacLauncher(Options())->PrepareCmd(cmd);

  EXPECT_EQ(cmd.path, files::Join(bin_, "osascript"));
  EXPECT_EQ(cmd.env, std::vector<std::string>{"A=1"});
  EXPECT_TRUE(cmd.new_process_group);
  EXPECT_FALSE(files::Exists(files::Join(data_, ".stop"))) << "a stale stop file ends the new core";

  std::vector<std::string> lines = Lines(ScriptOf(cmd));
  ASSERT_EQ(lines.size(), 10u);
  const std::string q_data = ShellQuote(data_);
  const std::string q_stop = ShellQuote(files::Join(data_, ".stop"));
  EXPECT_TRUE(lines[0].starts_with("D=" + q_data + ";")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("NS=/usr/sbin/networksetup")) << lines[0];
  EXPECT_EQ(lines[2], "restore; rm -f " + q_stop);
  EXPECT_EQ(lines[5], "'/opt/app/sing-box' 'run' '-c' " + ShellQuote(files::Join(data_, "config.json")) +
                          " '-D' " + q_data + " '--disable-color' >>" +
                          ShellQuote(files::Join(data_, "core.log")) + " 2>&1 & S=$!");
  EXPECT_NE(lines[8].find("[ -e " + q_stop + " ] || ! kill -0 4242 "), std::string::npos) << lines[8];
  EXPECT_TRUE(lines[9].ends_with(q_stop)) << lines[9];
}

TEST_F(PrepareCmdTest, MacFallsBackToFixedScriptRunnerPath) {
  ASSERT_TRUE(files::Write(files::Join(bin_, "osascript"), "not executable", 0644));
  Command cmd = Core(data_);
  NewMacLauncher(Options())->PrepareCmd(cmd);
  EXPECT_EQ(cmd.path, "/usr/bin/osascript");
  EXPECT_EQ(cmd.args.front(), "/usr/bin/osascript");
}

TEST_F(PrepareCmdTest, MacTakesLastDataFolderAndFillsValuesOnce) {
  // A folder name that looks like the script's own placeholders stays as it
  // is; only the last -D with a folder counts.
  const std::string odd = tmp_.Sub("it's %2 %4 \"x\" \\");
  Command cmd = MakeCommand("/opt/sing-box", {"run", "-D", "/ignored", "-D", odd, "-D"});
  NewMacLauncher(Options())->PrepareCmd(cmd);
  std::vector<std::string> lines = Lines(ScriptOf(cmd));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_TRUE(lines[0].starts_with("D=" + ShellQuote(odd) + ";")) << lines[0];
  EXPECT_EQ(lines[2], "restore; rm -f " + ShellQuote(odd + "/.stop"));
  EXPECT_TRUE(lines[5].starts_with("'/opt/sing-box' 'run' '-D' '/ignored' '-D' " + ShellQuote(odd) +
                                   " '-D' >>" + ShellQuote(odd + "/core.log")))
      << lines[5];
}

TEST_F(PrepareCmdTest, LinuxPassesValuesAsArguments) {
  ASSERT_TRUE(files::Write(files::Join(bin_, "pkexec"), "#!/bin/sh\n", 0755));
  ASSERT_TRUE(files::Write(files::Join(data_, ".stop"), "stop\n"));
  Command core = Core(data_);
  Command cmd = core;
  NewLinuxLauncher(Options())->PrepareCmd(cmd);

  EXPECT_EQ(cmd.path, files::Join(bin_, "pkexec"));
  ASSERT_GE(cmd.args.size(), 8u);
  EXPECT_EQ(cmd.args[0], cmd.path);
  EXPECT_EQ(cmd.args[1], "/bin/sh");
  EXPECT_EQ(cmd.args[2], "-c");
  EXPECT_EQ(std::vector<std::string>(cmd.args.begin() + 5, cmd.args.begin() + 8),
            (std::vector<std::string>{files::Join(data_, "core.log"), files::Join(data_, ".stop"), "4242"}));
  EXPECT_EQ(std::vector<std::string>(cmd.args.begin() + 8, cmd.args.end()), core.args);
  EXPECT_FALSE(files::Exists(files::Join(data_, ".stop")));

  Command fallback = Core(data_);
  LauncherOptions o = Options();
  o.search_path = "";
  NewLinuxLauncher(o)->PrepareCmd(fallback);
  EXPECT_EQ(fallback.path, "/usr/bin/pkexec");
}

TEST_F(PrepareCmdTest, KeepStopFileLeavesItInPlace) {
  ASSERT_TRUE(files::Write(files::Join(data_, ".stop"), "stop\n"));
  LauncherOptions o = Options();
  o.keep_stop_file = true;
  Command cmd = Core(data_);
  NewMacLauncher(o)->PrepareCmd(cmd);
  EXPECT_EQ(cmd.args.size(), 3u);
  EXPECT_TRUE(files::Exists(files::Join(data_, ".stop")));
}

}  // namespace
}  // namespace mirakon::platform
