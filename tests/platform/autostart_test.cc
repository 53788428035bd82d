/*
 * Unit tests for the login-entry writers. The text builders DesktopEntryText and LaunchAgentText
 * are compared with whole expected files and with escaping tables. The Autostart objects from
 * NewLinuxAutostart and NewMacAutostart are driven through Enable, IsEnabled and Disable in
 * temporary home folders. The AutostartFilesTest fixture pairs each factory with its text builder
 * and the folders it must create, so every file test runs once per platform.
 */
#include "platform/autostart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace mirakon::platform {
namespace {

using ::testing::HasSubstr;

// The program path used by Options and by every whole-text comparison below.
constexpr char kProgram[] = "/usr/bin/mirakon-vpn";

// The Exec line of the entry for `program`.
std::string ExecLine(const std::string& program) {
  // Errors are returned as text so that a table case prints them in its failure message instead of
  // stopping the test.
  Result<std::string> text = DesktopEntryText(program, "SorellVPN");
  if (!text) return "error: " + text.error().text();
  // Searching for a line break before Exec= matches only a key at the start of a line, not Exec=
  // inside another value.
  const size_t start = text->find("\nExec=");
  if (start == std::string::npos) return "no Exec line";
  // If the Exec line were last with no line break, end is npos and substr simply takes the rest of
  // the text.
  const size_t end = text->find('\n', start + 1);
  return text->substr(start + 1, end - start - 1);
}

int FolderEntries(const std::string& folder) {
  int n = 0;
  // The entries are only counted, so the loop variable is unused.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Keeps just the permission and special bits (07777); a failed stat gives 0, which matches none of
// the 0600 or 0700 modes expected here.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The program path is quoted and followed by -connect, and the Icon value does not come from the
// name argument.
TEST(DesktopEntryTextTest, WholeEntry) {
  Result<std::string> text = DesktopEntryText(kProgram, "SorellVPN");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=SorellVPN\n"
            "Exec=\"/usr/bin/mirakon-vpn\" -connect\n"
            "Icon=mirakon-vpn\n"
            "Terminal=false\n");
}

TEST(DesktopEntryTextTest, QuotesTheProgramPath) {
  struct Case {
    const char* name;
    const char* program;
    const char* exec;
  };
  // Inside the quotes ", `, $ and \ take a backslash, which the value's own
  // escaping doubles; % is doubled so it starts no field code.
  const Case kCases[] = {
      {"space", "/opt/My Apps/vpn", R"(Exec="/opt/My Apps/vpn" -connect)"},
      {"dollar", "/opt/$HOME/vpn", R"(Exec="/opt/\\$HOME/vpn" -connect)"},
      {"backtick", "/opt/`id`/vpn", R"(Exec="/opt/\\`id\\`/vpn" -connect)"},
      {"double quote", "/opt/a\"b/vpn", R"(Exec="/opt/a\\"b/vpn" -connect)"},
      {"backslash", "/opt/a\\b/vpn", R"(Exec="/opt/a\\\\b/vpn" -connect)"},
      {"percent", "/opt/100%u/vpn", R"(Exec="/opt/100%%u/vpn" -connect)"},
      {"shell words", "/opt/a;b&c|d'e/vpn", R"(Exec="/opt/a;b&c|d'e/vpn" -connect)"},
      {"chinese", "/home/用户/vpn", R"(Exec="/home/用户/vpn" -connect)"},
  };
  // Worked example: in /opt/$HOME/vpn the $ first gains one backslash for the quoted argument,
  // then value escaping doubles that backslash, giving \\$; a lone backslash becomes four.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExecLine(c.program), c.exec);
  }
}

TEST(DesktopEntryTextTest, EscapesTheName) {
  // A leading space becomes \s, the backslash is doubled and the line break becomes \n, so the
  // name stays on one line.
  Result<std::string> text = DesktopEntryText(kProgram, " a\\b\nc");
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr("\nName=\\sa\\\\b\\nc\n"));
}

// Both builders must refuse the same paths with the same messages. An empty path is reported as
// not absolute, with nothing after the colon.
TEST(EntryTextTest, RefusesProgramPathsNoEntryCanHold) {
  struct Case {
    const char* name;
    std::string program;
    const char* error;
  };
  const Case kCases[] = {
      {"empty", "", "program path is not absolute: "},
      {"relative", "build/mirakon-vpn", "program path is not absolute: build/mirakon-vpn"},
      {"line break", "/opt/vpn\n-evil", "program path holds a control character"},
      {"tab", "/opt/a\tb", "program path holds a control character"},
      {"delete", "/opt/a\x7f", "program path holds a control character"},
      {"invalid utf-8", "/opt/\xff\xfe", "program path is not valid UTF-8"},
  };
  using Maker = std::function<Result<std::string>(const std::string&)>;
  // Running every case through both builders keeps the two formats' path checks identical.
  const Maker kMakers[] = {
      [](const std::string& p) { return DesktopEntryText(p, "SorellVPN"); },
      [](const std::string& p) { return LaunchAgentText(p, "com.mirakon.vpn"); },
  };
  for (const auto& make : kMakers) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      Result<std::string> text = make(c.program);
      // ASSERT ends the test on the first accepted path, before error() is read.
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().text(), c.error);
    }
  }
}

// Label comes from the id argument, and ProgramArguments holds the program path followed by
// -connect.
TEST(LaunchAgentTextTest, WholeAgent) {
  Result<std::string> text =
      LaunchAgentText("/Applications/MirakonVPN.app/Contents/MacOS/MirakonVPN", "com.mirakon.vpn");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>com.mirakon.vpn</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>/Applications/MirakonVPN.app/Contents/MacOS/MirakonVPN</string>\n"
            "    <string>-connect</string>\n"
            "  </array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "  <key>LimitLoadToSessionType</key>\n"
            "  <string>Aqua</string>\n"
            "  <key>ProcessType</key>\n"
            "  <string>Interactive</string>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST(LaunchAgentTextTest, EscapesMarkup) {
  Result<std::string> text = LaunchAgentText("/Apps/A&B <x> \"q\"/vpn", "a&b");
  ASSERT_TRUE(text);
  // Only &, < and > become entities; the double quote stays as it is, because it appears in
  // element text, not in an attribute.
  EXPECT_THAT(*text, HasSubstr("<string>/Apps/A&amp;B &lt;x&gt; \"q\"/vpn</string>"));
  EXPECT_THAT(*text, HasSubstr("<string>a&amp;b</string>"));
}

// An empty xdg_config_home counts as unset, as the EntryPaths cases show.
AutostartOptions Options(std::string home, std::string xdg_config_home = "") {
  return {.program = kProgram,
          .name = "SorellVPN",
          .id = "com.mirakon.vpn",
          .home = std::move(home),
          .xdg_config_home = std::move(xdg_config_home)};
}

// Linux uses XDG_CONFIG_HOME only when it is absolute and otherwise home/.config. macOS ignores
// it. An empty or relative home gives an empty path. The file name is the id plus .desktop or
// .plist.
TEST(AutostartTest, EntryPaths) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Autostart>(AutostartOptions)> make;
    AutostartOptions options;
    const char* path;
  };
  const Case kCases[] = {
      {"linux, XDG_CONFIG_HOME", NewLinuxAutostart, Options("/home/u", "/cfg"),
       "/cfg/autostart/com.mirakon.vpn.desktop"},
      {"linux, no XDG_CONFIG_HOME", NewLinuxAutostart, Options("/home/u"),
       "/home/u/.config/autostart/com.mirakon.vpn.desktop"},
      {"linux, relative XDG_CONFIG_HOME is ignored", NewLinuxAutostart, Options("/home/u", "cfg"),
       "/home/u/.config/autostart/com.mirakon.vpn.desktop"},
      {"linux, no home", NewLinuxAutostart, Options(""), ""},
      {"linux, relative home", NewLinuxAutostart, Options("home/u"), ""},
      {"macos", NewMacAutostart, Options("/Users/u", "/cfg"),
       "/Users/u/Library/LaunchAgents/com.mirakon.vpn.plist"},
      {"macos, no home", NewMacAutostart, Options(""), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.make(c.options)->EntryPath(), c.path);
  }
}

// Without a home, Enable fails with a fixed message, and Disable still succeeds because there is
// nothing to remove.
TEST(AutostartTest, WithoutHomeNothingIsWritten) {
  for (auto make : {NewLinuxAutostart, NewMacAutostart}) {
    auto entry = make(Options(""));
    Status st = entry->Enable();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "no home folder to keep the login entry in");
    EXPECT_FALSE(entry->IsEnabled());
    EXPECT_TRUE(entry->Disable());
  }
}

class AutostartFilesTest : public ::testing::Test {
 protected:
  struct Variant {
    const char* name;
    std::function<std::unique_ptr<Autostart>(AutostartOptions)> make;
    std::function<Result<std::string>(const std::string&)> text;
    // The folders below home that the entry creates, outermost first.
    std::vector<std::string> folders;
  };

  // Each platform is paired with its factory, the builder whose text the written file must equal,
  // and the folders the entry creates.
  std::vector<Variant> Variants() const {
    return {
        {"linux",
         NewLinuxAutostart,
         [](const std::string& p) { return DesktopEntryText(p, "SorellVPN"); },
         {".config", ".config/autostart"}},
        {"macos",
         NewMacAutostart,
         [](const std::string& p) { return LaunchAgentText(p, "com.mirakon.vpn"); },
         {"Library", "Library/LaunchAgents"}},
    };
  }
};

TEST_F(AutostartFilesTest, EnableWritesDisableRemoves) {
  for (const auto& v : Variants()) {
    SCOPED_TRACE(v.name);
    fakes::TempDir home;
    auto entry = v.make(Options(home.path()));
    EXPECT_FALSE(entry->IsEnabled());

    ASSERT_TRUE(entry->Enable());
    EXPECT_TRUE(entry->IsEnabled());
    Result<std::string> written = files::Read(entry->EntryPath());
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, *v.text(kProgram));
    // The entry must be private to the user (0600), and so must every folder it created (0700).
    EXPECT_EQ(ModeOf(entry->EntryPath()), 0600u);
    for (const auto& folder : v.folders) {
      EXPECT_EQ(ModeOf(files::Join(home.path(), folder)), 0700u) << folder;
    }
    // Enabling again keeps one whole entry and leaves no temporary file.
    ASSERT_TRUE(entry->Enable());
    EXPECT_EQ(*files::Read(entry->EntryPath()), *v.text(kProgram));
    // Exactly one name in the entry's folder shows that rewriting left nothing beside the entry.
    EXPECT_EQ(FolderEntries(files::Dir(entry->EntryPath())), 1);

    ASSERT_TRUE(entry->Disable());
    EXPECT_FALSE(entry->IsEnabled());
    EXPECT_FALSE(files::Exists(entry->EntryPath()));
    // Nothing left to remove is no failure.
    EXPECT_TRUE(entry->Disable());
  }
}

// Enable must not write through a link at the entry path: afterwards lstat must see a regular
// file, and the link's target must still hold "keep".
TEST_F(AutostartFilesTest, ALinkAtTheEntryIsReplacedNotFollowed) {
  for (const auto& v : Variants()) {
    SCOPED_TRACE(v.name);
    fakes::TempDir home;
    auto entry = v.make(Options(home.path()));
    ASSERT_TRUE(files::MakeDirs(files::Dir(entry->EntryPath())));
    const std::string target = home.Sub("elsewhere");
    ASSERT_TRUE(files::Write(target, "keep"));
    ASSERT_EQ(::symlink(target.c_str(), entry->EntryPath().c_str()), 0);
    // A link counts as an entry, even a dangling one, so the item can
    // remove what the session would try to read.
    EXPECT_TRUE(entry->IsEnabled());

    ASSERT_TRUE(entry->Enable());
    struct stat st {};
    // lstat rather than stat, so the check sees the entry itself and not what a link points to.
    ASSERT_EQ(::lstat(entry->EntryPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(*files::Read(target), "keep");

    // The regular file is removed first because symlink fails on a path that already exists.
    ASSERT_EQ(::unlink(entry->EntryPath().c_str()), 0);
    // A dangling link still counts as enabled, and Disable must remove it.
    ASSERT_EQ(::symlink(home.Sub("missing").c_str(), entry->EntryPath().c_str()), 0);
    EXPECT_TRUE(entry->IsEnabled());
    ASSERT_TRUE(entry->Disable());
    EXPECT_FALSE(entry->IsEnabled());
  }
}

// Each failure message names the operation and the full path, for example "mkdir <home>/.config:
// not a directory".
TEST_F(AutostartFilesTest, FailuresNameThePath) {
  for (const auto& v : Variants()) {
    SCOPED_TRACE(v.name);
    fakes::TempDir home;
    // The entry's folder cannot be made: a file stands where it belongs.
    ASSERT_TRUE(files::Write(home.Sub(v.folders.front()), "not a folder"));
    auto entry = v.make(Options(home.path()));
    Status enabled = entry->Enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().text(),
              "mkdir " + files::Join(home.path(), v.folders.front()) + ": not a directory");
    EXPECT_FALSE(entry->IsEnabled());

    // A folder where the entry should be cannot be removed as one.
    fakes::TempDir other;
    auto blocked = v.make(Options(other.path()));
    // A non-empty folder at the entry path makes Disable fail with "is a directory", and the entry
    // keeps counting as enabled.
    ASSERT_TRUE(files::MakeDirs(files::Join(blocked->EntryPath(), "inside")));
    Status disabled = blocked->Disable();
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error().text(), "remove " + blocked->EntryPath() + ": is a directory");
    EXPECT_TRUE(blocked->IsEnabled());
  }
}

// The program path is checked before any folder is made, so even the outermost folder under home
// must not exist afterwards.
TEST_F(AutostartFilesTest, ABadProgramPathWritesNothing) {
  for (const auto& v : Variants()) {
    SCOPED_TRACE(v.name);
    fakes::TempDir home;
    AutostartOptions o = Options(home.path());
    o.program = "relative/vpn";
    auto entry = v.make(std::move(o));
    Status st = entry->Enable();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "program path is not absolute: relative/vpn");
    EXPECT_FALSE(entry->IsEnabled());
    // Only the outermost folder is checked, since no inner folder can exist without it.
    EXPECT_FALSE(files::Exists(home.Sub(v.folders.front())));
  }
}

}  // namespace
}  // namespace mirakon::platform
