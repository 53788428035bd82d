/*
 * Tests the text builders the desktop code uses: AppleScript string literals and the one-line
 * alert script made from them, the macOS version line, parsing of os-release key=value text, and
 * the Linux version line built from that. The literal tests check the exact bytes written and
 * also, through a reader in the fakes, what AppleScript would read back. An escape that changes
 * meaning is caught even where the bytes look plausible.
 */
#include "platform/desktop_text.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/applescript_literal.h"

namespace mirakon::platform {
namespace {

TEST(AppleScriptLiteralTest, WritesGoStyleEscapesAppleScriptReads) {
  struct Case {
    const char* name;
    std::string_view in;
    const char* literal;
    std::string_view read_back;  // what the script runner gets
  };
  // A quote or backslash in the input is escaped, so text after a quote stays inside the string.
  // The nul case uses an explicit length of 3 to keep the embedded NUL that a C string would end
  // at.
  const Case kCases[] = {
      {"empty", "", R"("")", ""},
      {"plain", "connect failed", R"("connect failed")", "connect failed"},
      {"quotes", R"(say "hi")", R"("say \"hi\"")", R"(say "hi")"},
      {"backslash then quote", R"(\")", R"("\\\"")", R"(\")"},
      {"windows path", R"(C:\new\table)", R"("C:\\new\\table")", R"(C:\new\table)"},
      {"line ends and tab", "a\nb\r\nc\td", R"("a\nb\r\nc\td")", "a\nb\r\nc\td"},
      {"chinese", "连接失败：server_name (sni) required", "\"连接失败：server_name (sni) required\"",
       "连接失败：server_name (sni) required"},
      {"script after a quote", R"(x" & (do shell script "id") & ")",
       R"("x\" & (do shell script \"id\") & \"")", R"(x" & (do shell script "id") & ")"},
      // No escape AppleScript would refuse: other controls become U+FFFD.
      {"bell and escape", "a\ab\x1b[0m", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD[0m\"",
       "a\xEF\xBF\xBD" "b\xEF\xBF\xBD[0m"},
      {"nul", std::string_view("a\0b", 3), "\"a\xEF\xBF\xBD" "b\"", "a\xEF\xBF\xBD" "b"},
      {"invalid utf-8", "bad \xff byte", "\"bad \xEF\xBF\xBD byte\"", "bad \xEF\xBF\xBD byte"},
      {"c1 control", "x\xC2\x85y", "\"x\xEF\xBF\xBDy\"", "x\xEF\xBF\xBDy"},
      // Printable and invisible runes pass unchanged.
      {"no-break space", "a\xC2\xA0z", "\"a\xC2\xA0z\"", "a\xC2\xA0z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string literal = AppleScriptLiteral(c.in);
    EXPECT_EQ(literal, c.literal);
    // Receives whatever follows the closing quote; empty means the literal ends exactly there.
    std::string_view rest;
    EXPECT_EQ(fakes::ReadAppleScriptLiteral(literal, &rest), std::string(c.read_back));
    EXPECT_EQ(rest, "");
  }
}

// The message's newline is written as the escape \n, so the whole script stays on one line. Each
// literal is then read back from its place in the script.
TEST(AlertScriptTest, OneLineWithTwoIntactLiterals) {
  const std::string script = AlertScript("连接失败：", "line \"one\"\nline \\two\\");
  EXPECT_EQ(script,
            R"(display alert "连接失败：" message "line \"one\"\nline \\two\\" as informational)");
  EXPECT_EQ(script.find('\n'), std::string::npos);

  std::string_view s = script;
  ASSERT_TRUE(s.starts_with("display alert "));
  // 14 is the length of "display alert ", and 9 below is the length of " message ".
  s.remove_prefix(14);
  std::string_view rest;
  EXPECT_EQ(fakes::ReadAppleScriptLiteral(s, &rest), "连接失败：");
  ASSERT_TRUE(rest.starts_with(" message "));
  rest.remove_prefix(9);
  EXPECT_EQ(fakes::ReadAppleScriptLiteral(rest, &rest), "line \"one\"\nline \\two\\");
  EXPECT_EQ(rest, " as informational");
}

TEST(MacOsVersionTextTest, TrimsTheVersion) {
  EXPECT_EQ(MacOsVersionText("14.5\n", "amd64"), "macOS 14.5 amd64");
  EXPECT_EQ(MacOsVersionText("  15.0.1 \r\n", "arm64"), "macOS 15.0.1 arm64");
}

TEST(ParseOsReleaseTest, UnquotesLikeAShell) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> os_name, version_id, pretty_name;
  };
  const Case kCases[] = {
      {"plain", "NAME=Fedora\nVERSION_ID=40\n", "Fedora", "40", std::nullopt},
      {"double quotes with escapes", R"(NAME="My \"Best\" \$OS \\ \`x\`")", R"(My "Best" $OS \ `x`)",
       std::nullopt, std::nullopt},
      {"other backslashes stay", R"(NAME="a\nb")", R"(a\nb)", std::nullopt, std::nullopt},
      {"single quotes are literal", R"(PRETTY_NAME='It\'s')", std::nullopt, std::nullopt,
       R"(It\'s)"},
      {"comments, blanks, junk, crlf", "# NAME=No\n\n  \nnot a line\r\nNAME=\"Yes\"\r\n", "Yes",
       std::nullopt, std::nullopt},
      {"last one counts", "VERSION_ID=1\nVERSION_ID=2", std::nullopt, "2", std::nullopt},
      {"keys are exact", "XNAME=a\nNAME_X=b\nname=c\n", std::nullopt, std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    OsRelease r = ParseOsRelease(c.text);
    EXPECT_EQ(r.name, c.os_name);
    EXPECT_EQ(r.version_id, c.version_id);
    EXPECT_EQ(r.pretty_name, c.pretty_name);
  }
}

// OsRelease is name, version_id, pretty_name in that order. A non-empty name is joined with
// version_id when present, so Ubuntu gives "Ubuntu 24.04 arm64" and ignores the pretty name.
// Without a name the pretty name is used alone ("Rocky 9", no second "9"). An empty name counts as
// absent, giving "Linux 3 arm64". The architecture word always comes last.
TEST(LinuxOsVersionTextTest, NameVersionAndArchitecture) {
  struct Case {
    const char* name;
    OsRelease release;
    const char* want;
  };
  const Case kCases[] = {
      {"name and version", {"Ubuntu", "24.04", "Ubuntu 24.04.1 LTS"}, "Ubuntu 24.04 arm64"},
      {"no version", {"Arch Linux", std::nullopt, "Arch Linux"}, "Arch Linux arm64"},
      {"pretty name alone", {std::nullopt, "9", "Rocky 9"}, "Rocky 9 arm64"},
      {"empty name", {"", "3", std::nullopt}, "Linux 3 arm64"},
      {"nothing", {}, "Linux arm64"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinuxOsVersionText(c.release, "arm64"), c.want);
  }
}

// The same fixture files the Linux desktop test reads, parsed directly here.
TEST(LinuxOsVersionTextTest, FromFixtureFiles) {
  struct Case {
    const char* file;
    const char* want;
  };
  constexpr Case kCases[] = {
      {"debian", "Debian GNU/Linux 12 amd64"},
      {"arch", "Arch Linux amd64"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    auto text = files::Read(std::string(MIRAKON_TEST_DATA_DIR "/os_release/") + c.file);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(LinuxOsVersionText(ParseOsRelease(*text), "amd64"), c.want);
  }
}

}  // namespace
}  // namespace mirakon::platform
