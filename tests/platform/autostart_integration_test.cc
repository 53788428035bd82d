// The login entries read by independent readers: the desktop-entry
// validator, GIO's launcher (which really starts what the entry names) and
// Python's property-list reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/files.h"
#include "fakes/running.h"
#include "fakes/temp_dir.h"
#include "platform/autostart.h"
#include "platform/process.h"

namespace mirakon::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Debian's own Python, which carries the gi module.
constexpr char kPython[] = "/usr/bin/python3";

// Runs `cmd` to its end (at most 30 s) and gives "<exit text>\n<output>".
std::string RunToEnd(Command cmd) {
  fakes::Running run(std::move(cmd));
  if (!run.ok()) return "not started";
  if (!fakes::WaitFor([&] { return run.exited(); }, 30s)) return "timed out";
  return run.exit_text() + "\n" + run.output();
}

// A folder name with every character the entries must quote or escape,
// apart from the line breaks no entry can hold.
constexpr char kAwkwardFolder[] = "a b $HOME `id` \"q\" 'r' \\ ;&|<>*?#()~ 用户";

AutostartOptions Options(std::string program, std::string home) {
  return {.program = std::move(program),
          .name = "SorellVPN",
          .id = "com.mirakon.vpn",
          .home = std::move(home),
          .xdg_config_home = ""};
}

TEST(AutostartIntegrationTest, DesktopEntryValidatesAndStartsTheProgramWithConnect) {
  fakes::TempDir tmp;
  const std::string folder = tmp.Sub(kAwkwardFolder);
  ASSERT_TRUE(files::MakeDirs(folder));
  // Stands in for the program: writes the arguments it got, one a line.
  const std::string program = files::Join(folder, "mirakon-vpn");
  const std::string seen = tmp.Sub("seen");
  ASSERT_TRUE(
      files::Write(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + seen + "'\n", 0700));

  auto entry = NewLinuxAutostart(Options(program, tmp.Sub("home")));
  ASSERT_TRUE(entry->Enable());

  EXPECT_EQ(RunToEnd(MakeCommand("/usr/bin/desktop-file-validate", {entry->EntryPath()})),
            "<nil>\n");

  const char kLaunch[] =
      "import sys\n"
      "from gi.repository import Gio\n"
      "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
      "print(info.get_name(), info.launch([], None))\n";
  EXPECT_EQ(RunToEnd(MakeCommand(kPython, {"-c", kLaunch, entry->EntryPath()})),
            "<nil>\nSorellVPN True\n");
  ASSERT_TRUE(fakes::WaitFor([&] { return files::Exists(seen); }, 15s));
  // The launched shell may still be writing.
  ASSERT_TRUE(fakes::WaitFor(
      [&] {
        Result<std::string> text = files::Read(seen);
        return text && text->ends_with("-connect\n");
      },
      15s));
  EXPECT_EQ(*files::Read(seen), program + "\n-connect\n");
}

TEST(AutostartIntegrationTest, DesktopEntryWithAPercentSignValidates) {
  // GIO looks the program up before expanding %% and so cannot launch this
  // one; the validator checks the doubled sign is a well-formed Exec.
  fakes::TempDir tmp;
  auto entry = NewLinuxAutostart(Options("/opt/100% sure/mirakon-vpn", tmp.Sub("home")));
  ASSERT_TRUE(entry->Enable());
  EXPECT_EQ(RunToEnd(MakeCommand("/usr/bin/desktop-file-validate", {entry->EntryPath()})),
            "<nil>\n");
}

TEST(AutostartIntegrationTest, LaunchAgentReadsBackAsWritten) {
  fakes::TempDir tmp;
  const std::string program =
      files::Join("/Applications", kAwkwardFolder, "MirakonVPN.app/Contents/MacOS/MirakonVPN");
  auto entry = NewMacAutostart(Options(program, tmp.Sub("home")));
  ASSERT_TRUE(entry->Enable());

  const char kCheck[] =
      "import plistlib, sys\n"
      "with open(sys.argv[1], 'rb') as f:\n"
      "    agent = plistlib.load(f)\n"
      "want = {'Label': 'com.mirakon.vpn', 'ProgramArguments': [sys.argv[2], '-connect'],\n"
      "        'RunAtLoad': True, 'LimitLoadToSessionType': 'Aqua',\n"
      "        'ProcessType': 'Interactive'}\n"
      "print('same' if agent == want else repr(agent))\n";
  EXPECT_EQ(RunToEnd(MakeCommand(kPython, {"-c", kCheck, entry->EntryPath(), program})),
            "<nil>\nsame\n");
}

}  // namespace
}  // namespace mirakon::platform
