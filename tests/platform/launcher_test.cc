/*
 * Tests the launchers that rewrite a core command so it runs as root: on macOS through osascript
 * running an AppleScript `do shell script`, on Linux through pkexec running either a shell script
 * or an installed helper. The PrepareCmdTest fixture makes a temporary data folder and a bin
 * folder. Each test points search_path at bin, so it controls which osascript or pkexec is found.
 * It then prepares a core command and checks the rewritten path and arguments, the text and order
 * of the generated script, and whether a stale .stop file was removed. Other tests cover
 * AppleScript quoting, the root-owned helper check, the privileged work folder and parsing refusal
 * lines from the root side.
 */
#include "platform/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/applescript_literal.h"
#include "fakes/temp_dir.h"
#include "platform/launcher_internal.h"

namespace mirakon::platform {
namespace {

// A well-formed digest of 64 lower-case hex digits; the expected macOS scripts contain it verbatim
// as H='...'.
constexpr char kDigest[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Holds a double quote, a backslash and non-ASCII text, so ScriptOf can check that the prompt
// survives AppleScript quoting: the quote becomes \" and the backslash becomes \\.
constexpr char kPrompt[] = "Test \"App\" 需要管理员权限 \\ ok";

// Builds the macOS and Linux launchers from the same options, so one case can be checked against
// both.
std::vector<std::unique_ptr<Launcher>> BothVariants(const LauncherOptions& o) {
  std::vector<std::unique_ptr<Launcher>> out;
  out.push_back(NewMacLauncher(o));
  out.push_back(NewLinuxLauncher(o));
  return out;
}

// Only backslash and double quote are escaped. Newlines, tabs, shell metacharacters and non-ASCII
// text pass through unchanged inside the quotes.
TEST(AppleScriptQuoteTest, QuotesForAppleScript) {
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
    EXPECT_EQ(AppleScriptQuote(c.in), c.out);
    std::string_view rest;
    // Round trip: the reader must parse the quoted form back to exactly the input.
    EXPECT_EQ(fakes::ReadAppleScriptLiteral(AppleScriptQuote(c.in), &rest), std::string(c.in));
    // An empty rest means the literal ended exactly at its closing quote, with nothing after it.
    EXPECT_EQ(rest, "");
  }
}

// data_ has a space in its name ("data dir"), so every expected script exercises shell quoting of
// the folder. Tests drop osascript or pkexec into bin_, the search path.
class PrepareCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Sub("data dir");
    bin_ = tmp_.Sub("bin");
    ASSERT_TRUE(files::MakeDirs(data_));
    ASSERT_TRUE(files::MakeDirs(bin_));
  }

  // The values set here (app_pid 4242, state_dir /root/state, kPrompt) appear verbatim in the
  // expected scripts and argument lists.
  LauncherOptions Options(bool root = false) {
    LauncherOptions o;
    o.is_root = [root] { return root; };
    o.app_pid = 4242;
    o.search_path = bin_;
    o.admin_prompt = kPrompt;
    o.state_dir = "/root/state";
    o.linux_helper = "";  // whatever this machine has installed
    return o;
  }

  // The core command is `run -c DATA/config.json -D DATA --disable-color`. env and
  // new_process_group are set so tests can check that preparation keeps them.
  Command Core(const std::string& data_dir) {
    Command cmd = MakeCommand("/opt/app/sing-box",
                              {"run", "-c", files::Join(data_dir, "config.json"), "-D", data_dir,
                               "--disable-color"});
    cmd.env = std::vector<std::string>{"A=1"};
    cmd.new_process_group = true;
    return cmd;
  }

  // The shell script inside a prepared macOS command; fails the test when
  // the command is not `osascript -e PROGRAM` with the expected prompt.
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
    std::optional<std::string> script = fakes::ReadAppleScriptLiteral(program, &rest);
    EXPECT_TRUE(script.has_value());
    // What follows the literal must be the prompt clause, with kPrompt's quote and backslash
    // escaped, and then the administrator clause.
    EXPECT_EQ(rest, R"( with prompt "Test \"App\" 需要管理员权限 \\ ok" with administrator privileges)");
    // value_or("") lets the caller continue with an empty script after a non-fatal failure,
    // instead of throwing.
    return script.value_or("");
  }

  // Splits on LF and adds no trailing empty element: "a\nb\n" gives {"a","b"}, "a\n\nb" gives
  // {"a","","b"}, and "" gives nothing.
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

// Root needs no wrapping. A command without a -D naming a non-empty folder has nothing to prepare.
// In both cases each launcher returns success and leaves path and args as they were. The macOS
// launcher is even given an invalid digest, so the digest is not checked when nothing is wrapped.
TEST_F(PrepareCmdTest, LeavesCommandAloneWithoutDataFolderOrAsRoot) {
  struct Case {
    const char* name;
    std::vector<std::string> rest;
    bool root;
  };
  const Case kCases[] = {
      {"root", {"run", "-D", "/data"}, true},
      {"root with a relative folder", {"run", "-c", "c.json", "-D", "data"}, true},
      {"no -D", {"run", "-c", "/data/config.json"}, false},
      {"-D last", {"run", "-D"}, false},
      {"empty folder", {"run", "-D", ""}, false},
      {"last -D has an empty folder", {"run", "-D", "/data", "-D", ""}, false},
      {"no arguments at all", {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The stop file is rewritten in each case. A launcher that took data_ as its folder would
    // delete it, and the check after the loop would catch that.
    ASSERT_TRUE(files::Write(files::Join(data_, ".stop"), "stop\n"));
    Command cmd = MakeCommand("/opt/app/sing-box", c.rest);
    // Clearing args turns this case into a command with no argv at all, not even the program path.
    if (c.rest.empty()) cmd.args.clear();
    const Command before = cmd;
    EXPECT_TRUE(NewMacLauncher(Options(c.root))->PrepareCmd(cmd, "not even a digest"));
    // The same cmd goes to both launchers; because the first left it unchanged, the Linux launcher
    // also sees the original.
    EXPECT_TRUE(NewLinuxLauncher(Options(c.root))->PrepareCmd(cmd, kDigest));
    EXPECT_EQ(cmd.path, before.path);
    EXPECT_EQ(cmd.args, before.args);
  }
  // None of them named this folder, so its stop file stays.
  EXPECT_TRUE(files::Exists(files::Join(data_, ".stop")));

  // As root, even a command whose -D names data_ stays unchanged, and its stop file is not
  // deleted.
  Command cmd = Core(data_);
  const Command before = cmd;
  EXPECT_TRUE(NewMacLauncher(Options(true))->PrepareCmd(cmd, kDigest));
  EXPECT_EQ(cmd.path, before.path);
  EXPECT_EQ(cmd.args, before.args);
  EXPECT_TRUE(files::Exists(files::Join(data_, ".stop"))) << "root starts the core without a stop file";
}

// Each case must fail in both launchers with this exact error text and leave the command
// untouched. The digest must be exactly 64 hex digits, so "abc", an empty string and a
// 64-character string ending in a quote all get the same message.
TEST_F(PrepareCmdTest, RefusesWhatTheRootSideCouldMisread) {
  struct Case {
    const char* name;
    std::vector<std::string> rest;
    const char* digest;
    const char* error;
  };
  const Case kCases[] = {
      {"relative data folder (HOME unset)", {"run", "-c", "/d/config.json", "-D", "Library/x"}, kDigest,
       "data folder is not an absolute path: Library/x"},
      {"no configuration", {"run", "-D", "/d"}, kDigest, "core command names no configuration (-c)"},
      {"relative configuration", {"run", "-c", "config.json", "-D", "/d"}, kDigest,
       "configuration path is not absolute: config.json"},
      {"short digest", {"run", "-c", "/d/config.json", "-D", "/d"}, "abc",
       "configuration digest is not 64 hex digits"},
      {"digest with a quote", {"run", "-c", "/d/config.json", "-D", "/d"},
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde'",
       "configuration digest is not 64 hex digits"},
      {"empty digest", {"run", "-c", "/d/config.json", "-D", "/d"}, "", "configuration digest is not 64 hex digits"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& launcher : BothVariants(Options())) {
      Command cmd = MakeCommand("/opt/app/sing-box", c.rest);
      const Command before = cmd;
      Status st = launcher->PrepareCmd(cmd, c.digest);
      // Status converts to false on failure; error() is read only after that check.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
      EXPECT_EQ(cmd.path, before.path);
      EXPECT_EQ(cmd.args, before.args);
    }
  }
}

TEST_F(PrepareCmdTest, MacWrapsCoreIntoScriptRunner) {
  ASSERT_TRUE(files::Write(files::Join(data_, ".stop"), "stop\n"));
  // Writes an executable osascript into bin_ so the launcher picks it from search_path rather than
  // the fixed path.
  ASSERT_TRUE(files::Write(files::Join(bin_, "osascript"), "#!/bin/sh\n", 0755));

  Command cmd = Core(data_);
  // Upper-case hex is the same digest; the script compares lower case.
  ASSERT_TRUE(NewMacLauncher(Options())->PrepareCmd(cmd, "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF"));

  // The program is replaced, while env and the process-group flag carry over unchanged.
  EXPECT_EQ(cmd.path, files::Join(bin_, "osascript"));
  EXPECT_EQ(cmd.env, std::vector<std::string>{"A=1"});
  EXPECT_TRUE(cmd.new_process_group);
  EXPECT_FALSE(files::Exists(files::Join(data_, ".stop"))) << "a stale stop file ends the new core";

  const std::string script = ScriptOf(cmd);
  std::vector<std::string> lines = Lines(script);
  ASSERT_GE(lines.size(), 10u);
  // Line one sets set -f (no globbing) and umask 077, then S (state), C (config), H (digest,
  // lower-cased), F (stop file), A (app pid), L (log), U (current uid). set -- then rewrites the
  // core's argv so -c and -D point into /root/state. The user's paths appear only inside single
  // quotes.
  EXPECT_EQ(lines[0], "set -f; umask 077; S='/root/state'; C='" + data_ + "/config.json'; H='" + kDigest +
                          "'; F='" + data_ + "/.stop'; A=4242; L='" + data_ + "/core.log'; U=" +
                          std::to_string(::getuid()) +
                          "; set -- '/opt/app/sing-box' 'run' '-c' '/root/state/config.json' '-D' "
                          "'/root/state/core' '--disable-color'");
  // The root checks run before anything touches DNS, and the core's output
  // goes to a writer with the user's id, never to a file root opens.
  std::size_t checks = script.find(kRootChecks);
  // The root checks must exist and come before the network-service query.
  ASSERT_NE(checks, std::string::npos);
  EXPECT_LT(checks, script.find("-listnetworkserviceorder"));
  // The log is appended by cat running under sudo as the caller's uid, with "$L" passed as an
  // argument and not put into the script text.
  EXPECT_NE(script.find(R"(sudo -n -u "#$U" -- /bin/sh -c 'exec cat >>"$1"' mirakon-log "$L")"), std::string::npos);
  EXPECT_NE(script.find(R"("$@" >"$Q" 2>&1 & P=$!)"), std::string::npos);
  EXPECT_NE(script.find(kWatchCore), std::string::npos);
  // The second search starts just past the first match and must find nothing, so "$L" appears
  // exactly once: in the writer command.
  std::size_t log_use = script.find("\"$L\"");
  EXPECT_EQ(script.find("\"$L\"", log_use + 1), std::string::npos) << "core.log named outside the user's writer";
}

TEST_F(PrepareCmdTest, MacFallsBackToFixedScriptRunnerPath) {
  // Mode 0644 makes this osascript unusable, so the launcher falls back to /usr/bin/osascript, and
  // args[0] follows the path.
  ASSERT_TRUE(files::Write(files::Join(bin_, "osascript"), "not executable", 0644));
  Command cmd = Core(data_);
  ASSERT_TRUE(NewMacLauncher(Options())->PrepareCmd(cmd, kDigest));
  EXPECT_EQ(cmd.path, "/usr/bin/osascript");
  EXPECT_EQ(cmd.args.front(), "/usr/bin/osascript");
}

TEST_F(PrepareCmdTest, MacHostileFolderNameStaysOneWord) {
  // A folder name that looks like the script's own placeholders stays as it
  // is; only the last -D with a folder counts, and every -D and -c value
  // the core sees is the root-owned one.
  Command cmd = MakeCommand("/opt/sing-box", {"run", "-c", "/Users/o'neil/%2 \"x\" \\/config.json", "-D",
                                               "/ignored", "-D", "/Users/o'neil/%2 \"x\" \\", "-D"});
  // The trailing bare -D gives no folder, so F and L come from the last -D that has one. /ignored
  // appears nowhere in the expected line.
  ASSERT_TRUE(NewMacLauncher(Options())->PrepareCmd(cmd, kDigest));
  std::vector<std::string> lines = Lines(ScriptOf(cmd));
  ASSERT_GE(lines.size(), 1u);
  // The single quote becomes '\''. The %2, the double quotes and the backslash stay literal inside
  // the quotes, and both -D values become /root/state/core.
  EXPECT_EQ(lines[0],
            "set -f; umask 077; S='/root/state'; C='/Users/o'\\''neil/%2 \"x\" \\/config.json'; "
            "H='0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef'; "
            "F='/Users/o'\\''neil/%2 \"x\" \\/.stop'; A=4242; L='/Users/o'\\''neil/%2 \"x\" \\/core.log'; U=" +
                std::to_string(::getuid()) +
                "; set -- '/opt/sing-box' 'run' '-c' '/root/state/config.json' '-D' '/root/state/core' '-D' "
                "'/root/state/core' '-D'");
}

// On Linux the script text holds no caller values. pkexec runs /bin/sh -c SCRIPT with $0 set to
// mirakon-launcher, followed by the state folder, config path, digest, stop file, app pid and the
// rewritten core argv as positional arguments.
TEST_F(PrepareCmdTest, LinuxPassesValuesAsArguments) {
  ASSERT_TRUE(files::Write(files::Join(bin_, "pkexec"), "#!/bin/sh\n", 0755));
  ASSERT_TRUE(files::Write(files::Join(data_, ".stop"), "stop\n"));
  Command cmd = Core(data_);
  ASSERT_TRUE(NewLinuxLauncher(Options())->PrepareCmd(cmd, kDigest));

  EXPECT_EQ(cmd.path, files::Join(bin_, "pkexec"));
  // 17 = pkexec, /bin/sh, -c and the script, plus 13 values passed as arguments.
  ASSERT_EQ(cmd.args.size(), 17u);
  EXPECT_EQ(cmd.args[0], cmd.path);
  EXPECT_EQ(cmd.args[1], "/bin/sh");
  EXPECT_EQ(cmd.args[2], "-c");
  // The repair mode sits between the lock and the checks of the core.
  const std::size_t lock = cmd.args[3].find(kRootLock);
  const std::size_t core_checks = cmd.args[3].find(kCoreChecks);
  EXPECT_NE(lock, std::string::npos);
  EXPECT_NE(core_checks, std::string::npos);
  EXPECT_LT(lock, core_checks);
  EXPECT_EQ(cmd.args[3].find("core.log"), std::string::npos) << "the core's output stays in the caller's pipe";
  EXPECT_EQ(std::vector<std::string>(cmd.args.begin() + 4, cmd.args.end()),
            (std::vector<std::string>{"mirakon-launcher", "/root/state", data_ + "/config.json", kDigest,
                                      data_ + "/.stop", "4242", "/opt/app/sing-box", "run", "-c",
                                      "/root/state/config.json", "-D", "/root/state/core", "--disable-color"}));
  EXPECT_FALSE(files::Exists(files::Join(data_, ".stop")));

  // With an empty search_path, nothing is found and the fixed /usr/bin/pkexec is used.
  Command fallback = Core(data_);
  LauncherOptions o = Options();
  o.search_path = "";
  ASSERT_TRUE(NewLinuxLauncher(o)->PrepareCmd(fallback, kDigest));
  EXPECT_EQ(fallback.path, "/usr/bin/pkexec");
}

// The installed helper is used only when only root could have written it;
// otherwise the script text goes to pkexec as before.
TEST_F(PrepareCmdTest, LinuxRunsInstalledHelperOnlyWhenRootOwned) {
  ASSERT_TRUE(files::Write(files::Join(bin_, "pkexec"), "#!/bin/sh\n", 0755));
  const std::string libexec = tmp_.Sub("libexec");
  const std::string helper = libexec + "/mirakon-launcher";
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool used;
  };
  // The expectations need the test to run as root: files it writes must count as root-owned, and
  // chown to uid 65534 needs that privilege. A folder writable by others is refused unless it has
  // the sticky bit. Links, folders and missing files are refused.
  const Case kCases[] = {
      {"root-owned, 0755", [] {}, true},
      {"writable by its group", [&] { ASSERT_EQ(::chmod(helper.c_str(), 0775), 0); }, false},
      {"writable by others", [&] { ASSERT_EQ(::chmod(helper.c_str(), 0757), 0); }, false},
      {"owned by a user", [&] { ASSERT_EQ(::chown(helper.c_str(), 65534, 65534), 0); }, false},
      {"folder owned by a user", [&] { ASSERT_EQ(::chown(libexec.c_str(), 65534, 65534), 0); }, false},
      {"folder writable by others", [&] { ASSERT_EQ(::chmod(libexec.c_str(), 0777), 0); }, false},
      {"sticky folder writable by others", [&] { ASSERT_EQ(::chmod(libexec.c_str(), 01777), 0); }, true},
      {"a link to a root-owned file",
       [&] {
         ASSERT_TRUE(files::Write(libexec + "/real", "#!/bin/sh\n", 0755));
         ASSERT_EQ(::unlink(helper.c_str()), 0);
         std::filesystem::create_symlink(libexec + "/real", helper);
       },
       false},
      {"a folder", [&] { ASSERT_EQ(::unlink(helper.c_str()), 0); ASSERT_TRUE(files::MakeDirs(helper, 0755)); },
       false},
      {"missing", [&] { ASSERT_EQ(::unlink(helper.c_str()), 0); }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the folder. The chmod after MakeDirs sets 0755 exactly, whatever the
    // umask removed.
    std::filesystem::remove_all(libexec);
    ASSERT_TRUE(files::MakeDirs(libexec, 0755));
    ASSERT_EQ(::chmod(libexec.c_str(), 0755), 0);
    ASSERT_TRUE(files::Write(helper, "#!/bin/sh\n", 0755));
    c.setup();
    EXPECT_EQ(IsRootOwnedHelper(helper), c.used);

    LauncherOptions o = Options();
    o.linux_helper = helper;
    Command cmd = Core(data_);
    ASSERT_TRUE(NewLinuxLauncher(o)->PrepareCmd(cmd, kDigest));
    EXPECT_EQ(cmd.path, files::Join(bin_, "pkexec"));
    const std::vector<std::string> values = {data_ + "/config.json", kDigest, data_ + "/.stop", "4242",
                                             "/opt/app/sing-box", "run", "-c", "/root/state/config.json",
                                             "-D", "/root/state/core", "--disable-color"};
    // A helper in use gets the values directly after its own path; the state folder is left out
    // because it is built in. Otherwise the script, $0 and /root/state come first.
    std::vector<std::string> want = {cmd.path};
    if (c.used) {
      want.push_back(helper);
    } else {
      ASSERT_GT(cmd.args.size(), 3u);
      want.insert(want.end(), {"/bin/sh", "-c", cmd.args[3], "mirakon-launcher", "/root/state"});
      EXPECT_NE(cmd.args[3].find(kRootLock), std::string::npos);
      EXPECT_NE(cmd.args[3].find(kCoreChecks), std::string::npos);
    }
    want.insert(want.end(), values.begin(), values.end());
    EXPECT_EQ(cmd.args, want);
  }
}

// The check turns down any path that is empty or relative or holds /./, /../, // or a trailing
// slash, even where it resolves to the accepted file.
TEST(IsRootOwnedHelperTest, RefusesPathsThatCouldNameAnotherFile) {
  fakes::TempDir tmp;
  const std::string helper = tmp.Sub("mirakon-launcher");
  ASSERT_TRUE(files::Write(helper, "#!/bin/sh\n", 0755));
  ASSERT_TRUE(IsRootOwnedHelper(helper));
  // dir_name makes the /../ path resolve back to the same file, so only its spelling differs.
  const std::string dir_name = tmp.path().substr(tmp.path().rfind('/') + 1);
  for (const std::string& path : {std::string(""), std::string("mirakon-launcher"),
                                  tmp.path() + "/./mirakon-launcher", tmp.path() + "/../" + dir_name + "/mirakon-launcher",
                                  tmp.path() + "//mirakon-launcher", helper + "/"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(IsRootOwnedHelper(path));
  }
}

// One source: the installed helper is the script text pkexec would run,
// with the folder built in and the argument checks added before the rest.
TEST_F(PrepareCmdTest, HelperIsTheLinuxScriptWithItsFolderFixed) {
  Command cmd = Core(data_);
  ASSERT_TRUE(NewLinuxLauncher(Options())->PrepareCmd(cmd, kDigest));
  ASSERT_GT(cmd.args.size(), 3u);
  const std::vector<std::string> script = Lines(cmd.args[3]);
  // The helper folder contains a single quote, to check that it is written into the helper as
  // S='...'\''...' on line two.
  const std::vector<std::string> helper = Lines(LinuxHelperScript("/var/lib/it's here", "/usr/libexec/check"));
  ASSERT_GE(helper.size(), 2u);
  EXPECT_EQ(helper[0], "#!/bin/sh");
  EXPECT_NE(helper[1].find("S='/var/lib/it'\\''s here'"), std::string::npos) << helper[1];
  ASSERT_FALSE(script.empty());
  // The pkexec script takes its folder from $1; the helper takes it from its own text instead.
  EXPECT_EQ(script[0], "S=$1; shift");
  // Every line after the folder's, in order.
  std::size_t at = 0;
  for (std::size_t i = 1; i < script.size(); ++i) {
    while (at < helper.size() && helper[at] != script[i]) ++at;
    ASSERT_LT(at, helper.size()) << "missing from the helper: " << script[i];
    ++at;
  }
  EXPECT_EQ(std::count(helper.begin(), helper.end(), script[0]), 0) << "the helper takes its folder from a caller";
}

// The checker reads root's copy only once its digest matched, and the core
// starts only after it; the script text a password covers runs no checker.
TEST_F(PrepareCmdTest, HelperChecksTheCopyBeforeTheCoreStarts) {
  // The second argument becomes V, the checker path, quoted the same way as the folder.
  const std::string helper = LinuxHelperScript("/var/lib/m", "/usr/lib/it's check");
  const std::vector<std::string> lines = Lines(helper);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[1].find("V='/usr/lib/it'\\''s check'"), std::string::npos) << lines[1];
  // Returns the index of the first line containing needle, or -1 when none does.
  auto line_of = [&](std::string_view needle) {
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
  };
  const int digest = line_of("the configuration changed after it was written");
  const int check = line_of("\"$V\" \"$S\" \"$Y\"");
  const int start = line_of("\"$@\" & P=$!");
  ASSERT_GE(digest, 0);
  ASSERT_GE(check, 0);
  // Expected order: the digest mismatch refusal, then the checker run on S and Y, then the core
  // start.
  EXPECT_LT(digest, check);
  EXPECT_LT(check, start);

  Command cmd = Core(data_);
  ASSERT_TRUE(NewLinuxLauncher(Options())->PrepareCmd(cmd, kDigest));
  ASSERT_GT(cmd.args.size(), 3u);
  // The pkexec script never refers to V, so no checker runs there.
  EXPECT_EQ(cmd.args[3].find("$V"), std::string::npos) << cmd.args[3];
}

TEST_F(PrepareCmdTest, KeepStopFileLeavesItInPlace) {
  ASSERT_TRUE(files::Write(files::Join(data_, ".stop"), "stop\n"));
  LauncherOptions o = Options();
  o.keep_stop_file = true;
  Command cmd = Core(data_);
  // The command is still wrapped (osascript's three arguments), but keep_stop_file leaves the
  // stale stop file in place.
  ASSERT_TRUE(NewMacLauncher(o)->PrepareCmd(cmd, kDigest));
  EXPECT_EQ(cmd.args.size(), 3u);
  EXPECT_TRUE(files::Exists(files::Join(data_, ".stop")));
}

TEST(PrivilegedWorkDirTest, RootOwnedFolderPerSystem) {
  bool root = false;
  LauncherOptions o;
  // is_root is read on each PrivilegedWorkDir call, not when a launcher is built: the last
  // launcher is made with root false and answers with root true.
  o.is_root = [&root] { return root; };
  EXPECT_EQ(NewMacLauncher(o)->PrivilegedWorkDir(), "/Library/Application Support/MirakonVPN/core");
  // The Linux folder follows state_dir when it is set. The macOS folder stays fixed even with
  // state_dir set, until root is true.
  EXPECT_EQ(NewLinuxLauncher(o)->PrivilegedWorkDir(), "/var/lib/mirakon-vpn/core");
  o.state_dir = "/tmp/t/root";
  EXPECT_EQ(NewLinuxLauncher(o)->PrivilegedWorkDir(), "/tmp/t/root/core");
  auto launcher = NewMacLauncher(o);
  root = true;
  EXPECT_EQ(launcher->PrivilegedWorkDir(), std::nullopt);
}

// The reason is the text after the refusal marker. The marker must begin the line, or follow
// osascript's "execution error: " prefix. CR splits osascript's lines, only its final "(NN)" error
// number is cut, and an empty reason gets a general message. Every other line gives nullopt.
TEST(RefusalReasonTest, FindsTheRootSidesLine) {
  struct Case {
    const char* name;
    const char* line;
    std::optional<std::string> reason;
  };
  const Case kCases[] = {
      {"pkexec passes the line through", "mirakon-launcher refused: the configuration changed after it was written",
       "the configuration changed after it was written"},
      {"osascript wraps it",
       "0:12345: execution error: mirakon-launcher refused: unsafe root folder /x (78)", "unsafe root folder /x"},
      {"osascript with other error lines first",
       "0:9: execution error: mkdir: denied\rmirakon-launcher refused: cannot create /x/core (78)",
       "cannot create /x/core"},
      {"osascript with lines after it", "0:9: execution error: mirakon-launcher refused: a (b)\rmore (78)", "a (b)"},
      {"a reason ending in parentheses", "0:9: execution error: mirakon-launcher refused: core (x) (78)", "core (x)"},
      {"empty reason", "mirakon-launcher refused: ", "the privileged launcher refused to start the core"},
      {"core log line", "INFO[0000] standin core starting", std::nullopt},
      {"marker inside another line", "ERROR dial mirakon-launcher refused: fake", std::nullopt},
      {"marker mid-text in osascript's error", "0:9: execution error: x mirakon-launcher refused: y (78)",
       std::nullopt},
      {"cancelled password dialog", "0:9: execution error: User canceled. (-128)", std::nullopt},
  };
  // Default options are used, since the parsing does not depend on them.
  for (const auto& launcher : BothVariants({})) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(launcher->RefusalReason(c.line), c.reason);
    }
  }
}

}  // namespace
}  // namespace mirakon::platform
