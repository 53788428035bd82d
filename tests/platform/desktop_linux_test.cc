/*
 * Checks the Linux desktop made by NewLinuxDesktop. Its OS version comes from the first readable
 * file in a list of os-release paths, and falls back to a bare "Linux". Its alert and clipboard
 * calls go to the injected toolkit, and a fixed error comes back when no toolkit is given. Options
 * are passed as designated initializers, so each test sets only the field it exercises. The fake
 * toolkit records alerts and returns whatever clipboard value or error was last set on it.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_desktop_toolkit.h"
#include "platform/desktop.h"
#include "platform/desktop_text.h"
#include "platform/host.h"

namespace mirakon::platform {
namespace {

// The macro and "/os_release/" are adjacent literals joined at compile time, so kData + "debian"
// names a fixture file.
const std::string kData = MIRAKON_TEST_DATA_DIR "/os_release/";

TEST(LinuxDesktopTest, OsVersionFromTheFirstReadableOsRelease) {
  // Expected versions end in the running machine's architecture word, so they are built at run
  // time rather than written out.
  const std::string arch(ArchWord());
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string want;
  };
  // Paths are tried in order. "missing" does not exist, so the second case falls through to the
  // arch file. When every path fails, the result is just "Linux" with no architecture word.
  const Case kCases[] = {
      {"etc", {kData + "debian", kData + "arch"}, "Debian GNU/Linux 12 " + arch},
      {"missing etc: vendor copy", {kData + "missing", kData + "arch"}, "Arch Linux " + arch},
      {"none", {kData + "missing", kData + "also-missing"}, "Linux"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NewLinuxDesktop({.os_release_paths = c.paths})->OsVersion(), c.want);
  }
}

TEST(LinuxDesktopTest, AlertAndClipboardGoToTheToolkit) {
  auto toolkit = std::make_shared<fakes::FakeDesktopToolkit>();
  auto desktop = NewLinuxDesktop({.toolkit = toolkit});
  // Non-ASCII text, a newline and quotes show that title and message reach the toolkit byte for
  // byte.
  desktop->Alert("连接失败：", "line\n\"two\"");
  ASSERT_EQ(toolkit->alerts().size(), 1u);
  EXPECT_EQ(toolkit->alerts()[0].title, "连接失败：");
  EXPECT_EQ(toolkit->alerts()[0].message, "line\n\"two\"");

  // The leading space and trailing newline must come back as set, so ClipboardText does no
  // trimming.
  toolkit->SetClipboard(std::string(" vless://x \n"));
  auto text = desktop->ClipboardText();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, " vless://x \n");

  // A toolkit error passes through with its text unchanged.
  toolkit->SetClipboard(Error("clipboard unavailable"));
  auto failed = desktop->ClipboardText();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "clipboard unavailable");
}

TEST(LinuxDesktopTest, WithoutToolkitAlertsAreDroppedAndTheClipboardFails) {
  // With no toolkit, Alert must return quietly and ClipboardText fails with an error of its own.
  auto desktop = NewLinuxDesktop();
  desktop->Alert("t", "m");
  auto text = desktop->ClipboardText();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), "no clipboard on this desktop");
}

}  // namespace
}  // namespace mirakon::platform
