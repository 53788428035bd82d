// Runs both desktop variants' commands against the fake macOS and Linux
// commands in tests/fakes, which record what they were given.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/temp_dir.h"
#include "platform/desktop.h"
#include "platform/desktop_text.h"
#include "platform/host.h"
#include "platform/opener.h"

namespace mirakon::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// MIRAKON_FAKES_DIR is a compile-time macro naming the fakes folder.
const std::string kFakes = MIRAKON_FAKES_DIR;
// The search path lists the alert subfolder before the macos folder, joined by a colon. The Linux
// path holds only the Linux fakes, so the tests use it as the case where a macOS command is
// missing.
const std::string kMacPath = kFakes + "/macos/alert:" + kFakes + "/macos";
const std::string kLinuxPath = kFakes + "/linux";

// Polls until `done` holds, for at most 10 s.
template <class Pred>
bool WaitFor(Pred done) {
  // The deadline loop polls every 10 ms.
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the deadline catches a condition that turned true during the final sleep.
  return done();
}

// Splits a recorded argument list (a NUL after each argument).
std::vector<std::string> Args(const std::string& recorded) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Text after the last NUL is dropped, and an empty recording gives an empty list, which the
  // pbpaste case expects.
  for (std::size_t nul; (nul = recorded.find('\0', start)) != std::string::npos; start = nul + 1) {
    out.push_back(recorded.substr(start, nul - start));
  }
  return out;
}

// The argument lists recorded by the opener called `name`, one per call.
std::vector<std::vector<std::string>> Calls(const std::string& state, const std::string& name) {
  std::vector<std::vector<std::string>> calls;
  // Matches files named <name>.<suffix> except .hold files. For "open", open-ended and open.hold
  // are both skipped. The order follows directory iteration, which std::filesystem leaves
  // unspecified.
  for (const auto& entry : fs::directory_iterator(state)) {
    if (entry.path().filename().string().starts_with(name + ".") &&
        entry.path().extension() != ".hold") {
      auto text = files::Read(entry.path().string());
      if (text) calls.push_back(Args(*text));
    }
  }
  return calls;
}

class DesktopIntegrationTest : public ::testing::Test {
 protected:
  // MIRAKON_FAKE_STATE is overwritten for each test, and TearDown removes it so that no later test
  // sees a stale folder.
  void SetUp() override {
    // The commands inherit this program's environment, as in the product.
    ASSERT_EQ(::setenv("MIRAKON_FAKE_STATE", state_.c_str(), 1), 0);
  }
  void TearDown() override { ::unsetenv("MIRAKON_FAKE_STATE"); }

  void Put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(files::Write(state_ + "/" + name, text));
  }
  std::string Get(const std::string& name) {
    auto text = files::Read(state_ + "/" + name);
    return text ? *text : "<missing>";
  }

  fakes::TempDir tmp_;
  // This depends on declaration order: tmp_ is declared first, so it is constructed before state_
  // reads its path.
  const std::string state_ = tmp_.path();
};

// The fake's default output gives 14.5. A recorded output or exit status overrides it, and any
// failure, including a missing command, falls back to plain "macOS".
TEST_F(DesktopIntegrationTest, MacOsVersionFromSwVers) {
  auto desktop = NewMacDesktop({.search_path = kMacPath});
  EXPECT_EQ(desktop->OsVersion(), "macOS 14.5 " + std::string(ArchWord()));
  EXPECT_EQ(Args(Get("sw_vers.args")), std::vector<std::string>{"-productVersion"});

  // The leading space and the trailing blank lines must be trimmed away.
  Put("sw_vers.out", " 15.1\n\n");
  EXPECT_EQ(desktop->OsVersion(), "macOS 15.1 " + std::string(ArchWord()));

  Put("sw_vers.exit", "1");
  EXPECT_EQ(desktop->OsVersion(), "macOS");

  // sw_vers missing from the search path.
  EXPECT_EQ(NewMacDesktop({.search_path = kLinuxPath})->OsVersion(), "macOS");
  EXPECT_EQ(NewMacDesktop({.search_path = ""})->OsVersion(), "macOS");
}

// The clipboard must come back byte for byte, including NUL, 0xff and CRLF, and pbpaste must be
// given no arguments.
TEST_F(DesktopIntegrationTest, MacClipboardIsReadUnchanged) {
  auto desktop = NewMacDesktop({.search_path = kMacPath});
  struct Case {
    const char* name;
    std::string clipboard;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"link with line end and spaces", "  vless://id@host:443?security=reality#名字\r\n"},
      {"binary-ish", std::string("a\0b\xff", 4)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Put("clipboard", c.clipboard);
    auto text = desktop->ClipboardText();
    ASSERT_TRUE(text.has_value()) << text.error().text();
    EXPECT_EQ(*text, c.clipboard);
  }
  EXPECT_EQ(Args(Get("pbpaste.args")), std::vector<std::string>{});

  Put("pbpaste.exit", "1");
  auto failed = desktop->ClipboardText();
  ASSERT_FALSE(failed.has_value());
  // A failing exit is reported with the command name and its status, while a missing command gives
  // an error of some kind.
  EXPECT_EQ(failed.error().text(), "pbpaste: exit status 1");

  auto missing = NewMacDesktop({.search_path = kLinuxPath})->ClipboardText();
  EXPECT_FALSE(missing.has_value());
}

// The title and message must arrive unchanged, including quotes, backslashes, tabs and carriage
// returns. The file x must not appear, because the second case's message embeds a shell command
// that would create it.
TEST_F(DesktopIntegrationTest, MacAlertReachesTheScriptRunnerIntact) {
  auto desktop = NewMacDesktop({.search_path = kMacPath});
  struct Case {
    const char* name;
    const char* title;
    const char* message;
  };
  constexpr Case kCases[] = {
      {"two lines", "SorellVPN", "first line\nsecond line"},
      {"quotes and backslashes", "say \"hi\"", R"(C:\path\" & (do shell script "touch x") & ")"},
      {"chinese error", "连接失败：", "invalid profile: server_name (sni) required\t（请检查）\r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(state_ + "/alert.title");
    fs::remove(state_ + "/alert.message");
    desktop->Alert(c.title, c.message);
    EXPECT_EQ(Get("alert.title"), c.title);
    EXPECT_EQ(Get("alert.message"), c.message);
  }
  EXPECT_FALSE(fs::exists(state_ + "/x"));

  // A refused script or a failing runner is not reported, and nothing breaks.
  Put("osascript.exit", "1");
  desktop->Alert("t", "m");
  NewMacDesktop({.search_path = kLinuxPath})->Alert("t", "m");
}

// While alert.hold exists, the fake keeps the alert showing, so Alert must not return.
TEST_F(DesktopIntegrationTest, MacAlertReturnsOnlyOnceDismissed) {
  auto desktop = NewMacDesktop({.search_path = kMacPath});
  Put("alert.hold", "");
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    desktop->Alert("title", "message");
    returned = true;
  });
  // The fake has decoded the alert and now shows it until the hold goes.
  bool showing = WaitFor([&] {
    for (const auto& e : fs::directory_iterator(state_)) {
      if (e.path().extension() == ".title") return true;
    }
    return false;
  });
  EXPECT_TRUE(showing);
  // A title file exists, so Alert has been called; returned still being false shows that it is
  // blocked.
  EXPECT_FALSE(returned);
  fs::remove(state_ + "/alert.hold");  // the user dismisses it
  caller.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(Get("alert.message"), "message");
}

TEST_F(DesktopIntegrationTest, MacOpenFormsStartOpenAndReturnAtOnce) {
  auto desktop = NewMacDesktop({.search_path = kMacPath});
  const std::string path = state_ + "/a folder/routes \"1\".txt";
  struct Case {
    OpenForm form;
    std::vector<std::string> args;
  };
  const Case kCases[] = {
      {OpenForm::kPlain, {path}},
      {OpenForm::kEditor, {"-e", path}},
      {OpenForm::kApplication, {"-a", "TextEdit", path}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.size());
    // The state folder is emptied for each case so that Calls sees only this call and open-ended
    // is not a leftover.
    for (const auto& e : fs::directory_iterator(state_)) fs::remove(e.path());
    // The opener holds on; Open must not wait for it.
    Put("open.hold", "");
    desktop->Open(path, c.form);
    // The opener is still held here, so open-ended is absent only if Open did not wait for it.
    EXPECT_FALSE(fs::exists(state_ + "/open-ended"));
    ASSERT_TRUE(WaitFor([&] { return Calls(state_, "open").size() == 1; }));
    EXPECT_EQ(Calls(state_, "open")[0], c.args);
    fs::remove(state_ + "/open.hold");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(state_ + "/open-ended"); }));
  }
  // A missing opener is ignored.
  NewMacDesktop({.search_path = kLinuxPath})->Open(path, OpenForm::kPlain);
}

// On Linux every form goes to xdg-open with only the path; the -e and -a forms have no counterpart
// there.
TEST_F(DesktopIntegrationTest, LinuxOpenFormsGoToTheDefaultHandler) {
  auto desktop = NewLinuxDesktop({.search_path = kLinuxPath});
  const std::string path = state_ + "/bypass.txt";
  for (OpenForm form : {OpenForm::kPlain, OpenForm::kEditor, OpenForm::kApplication}) {
    desktop->Open(path, form);
  }
  ASSERT_TRUE(WaitFor([&] { return Calls(state_, "xdg-open").size() == 3; }));
  for (const auto& call : Calls(state_, "xdg-open")) {
    EXPECT_EQ(call, std::vector<std::string>{path});
  }
  // With only the macOS fakes on the path xdg-open is missing, and Open must simply return.
  NewLinuxDesktop({.search_path = kMacPath})->Open(path, OpenForm::kPlain);
}

// Running counts started commands that have not been reaped. Once the hold goes, both must end and
// the count must reach 0. A command that cannot be found is never counted.
TEST_F(DesktopIntegrationTest, OpenerReapsEndedCommands) {
  Opener opener;
  Put("open.hold", "");
  opener.Start("open", {"x"}, kMacPath);
  opener.Start("open", {"y"}, kMacPath);
  EXPECT_EQ(opener.Running(), 2u);
  fs::remove(state_ + "/open.hold");
  EXPECT_TRUE(WaitFor([&] { return opener.Running() == 0; }));
  opener.Start("no-such-command", {}, kMacPath);
  EXPECT_EQ(opener.Running(), 0u);
}

}  // namespace
}  // namespace mirakon::platform
