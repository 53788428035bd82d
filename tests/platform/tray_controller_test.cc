/*
 * Tests that TrayController queues tray changes from any thread and applies them on the UI thread
 * through a backend. Changes that repeat what was last sent, or fit no menu item, are dropped. The
 * fixture hands a FakeTrayBackend to the controller and keeps a raw pointer to inspect it.
 * RunPosted plays the UI thread running the drains the controller posted, and the fake's log
 * records each toolkit call as text.
 */
#include "platform/tray_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fakes/bounded_wait.h"
#include "fakes/fake_tray_backend.h"

namespace mirakon::platform {
namespace {

using fakes::FakeTrayBackend;
using ::testing::ElementsAre;

class TrayControllerTest : public ::testing::Test {
 protected:
  // fake_ stays valid after the move because tray_ owns the backend for the whole test.
  TrayControllerTest() {
    auto backend = std::make_unique<FakeTrayBackend>();
    fake_ = backend.get();
    tray_ = std::make_unique<TrayController>(std::move(backend));
  }

  // status (0), separator (1), submenu (2) holding a checkbox (3), normal (4)
  static Menu SmallMenu() {
    Menu menu;
    // The third field is the checked mark and the fourth the disabled one, as the no-op
    // SetChecked(3, true) and SetDisabled(0, true) in later tests show.
    menu.Add({MenuItemKind::kNormal, "status", false, true, {}});
    menu.Add({MenuItemKind::kSeparator, "", false, false, {}});
    MenuItemId sub = menu.Add({MenuItemKind::kSubmenu, "mode", false, false, {}});
    menu.Add({MenuItemKind::kCheckbox, "smart", true, false, {}}, sub);
    menu.Add({MenuItemKind::kNormal, "quit", false, false, {}});
    return menu;
  }

  FakeTrayBackend* fake_;
  std::unique_ptr<TrayController> tray_;
};

// Ids count from 0 in Add order. A parent must be an existing submenu; otherwise Add returns
// kNoItem and stores nothing, so entries stays at three.
TEST(MenuTest, AddNumbersItemsAndRefusesParentsThatAreNoSubmenu) {
  Menu menu;
  EXPECT_EQ(menu.Add({MenuItemKind::kNormal, "a", false, false, {}}), 0);
  MenuItemId sub = menu.Add({MenuItemKind::kSubmenu, "sub", false, false, {}});
  EXPECT_EQ(sub, 1);
  EXPECT_EQ(menu.Add({MenuItemKind::kNormal, "in sub", false, false, {}}, sub), 2);
  struct Case {
    const char* name;
    MenuItemId parent;
  };
  const Case kCases[] = {
      {"normal item", 0}, {"not added yet", 3}, {"negative", -7}, {"no item", kNoItem}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(menu.Add({MenuItemKind::kNormal, "x", false, false, {}}, c.parent), kNoItem);
  }
  ASSERT_EQ(menu.entries().size(), 3u);
  EXPECT_EQ(menu.entries()[2].parent, sub);
}

// Every setter only queues, and nothing reaches the fake until RunPosted, which replays the calls
// in order. In the log, "attach 5" counts SmallMenu's five items and "icon template 3" gives the
// template flag and three bytes.
TEST_F(TrayControllerTest, ChangesWaitForTheUiThreadAndArriveInCallOrder) {
  const unsigned char png[] = {1, 2, 3};
  tray_->SetIcon(png, true);
  tray_->SetTooltip("tip");
  tray_->SetAppName("App");
  tray_->AttachMenu(SmallMenu());
  tray_->SetLabel(0, "not configured");
  tray_->Show();
  EXPECT_TRUE(fake_->log().empty()) << "nothing may touch the toolkit off its thread";

  fake_->RunPosted();
  EXPECT_THAT(fake_->log(), ElementsAre("icon template 3", "tooltip tip", "name App", "attach 5",
                                        "label 0 not configured", "show"));
  EXPECT_EQ(fake_->posts(), 1) << "one drain serves every change queued before it";
}

// Changes are compared with the last value sent, not with the buffer they came from. Equal icon
// bytes, the same tooltip, the menu's own label, and the checked and disabled states it was built
// with all drop.
TEST_F(TrayControllerTest, SettingWhatIsAlreadySetReachesNoToolkit) {
  const unsigned char png[] = {1, 2, 3};
  const unsigned char same_png[] = {1, 2, 3};
  tray_->SetIcon(png, true);
  tray_->SetTooltip("tip");
  tray_->AttachMenu(SmallMenu());
  tray_->Show();
  fake_->RunPosted();
  size_t before = fake_->log().size();

  tray_->SetIcon(same_png, true);  // same bytes from another buffer
  tray_->SetTooltip("tip");
  tray_->SetLabel(0, "status");  // the label the menu was built with
  tray_->SetChecked(3, true);
  tray_->SetDisabled(0, true);
  tray_->Show();
  fake_->RunPosted();
  EXPECT_EQ(fake_->log().size(), before);

  tray_->SetIcon(same_png, false);  // the same image as a plain one is a change
  tray_->SetLabel(0, "a");
  tray_->SetLabel(0, "b");
  // The a and the first b each differ from what was sent before them, but this b does not, so
  // three calls go out.
  tray_->SetLabel(0, "b");
  fake_->RunPosted();
  auto log = fake_->log();
  EXPECT_THAT(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()),
              ElementsAre("icon plain 3", "label 0 a", "label 0 b"));
}

// What an idle connected app does every few seconds: the whole state set
// again, unchanged. Not one call reaches the toolkit and not one drain is
// posted, so the UI thread is not even woken. A value set back and forth
// reaches it each time it differs from the one sent before it.
TEST_F(TrayControllerTest, IdleRefreshesReachNoToolkitNorWakeTheUiThread) {
  const unsigned char idle[] = {1, 2, 3};
  const unsigned char connected[] = {4, 5, 6, 7};
  // Sets every property each time, as an app's refresh would; only the icon and the status text
  // vary between calls.
  auto refresh = [&](const unsigned char* png, size_t n, const std::string& status) {
    tray_->SetIcon(std::span<const unsigned char>(png, n), false);
    tray_->SetTooltip("App: " + status);
    tray_->SetAppName("App");
    tray_->SetLabel(0, status);
    tray_->SetLabel(4, "disconnect");
    tray_->SetChecked(3, false);
    tray_->SetDisabled(0, true);
    tray_->Show();
  };
  tray_->AttachMenu(SmallMenu());
  refresh(connected, sizeof connected, "connected 85 ms");
  fake_->RunPosted();
  const size_t calls = fake_->log().size();
  const int posts = fake_->posts();

  for (int tick = 0; tick < 200; ++tick) refresh(connected, sizeof connected, "connected 85 ms");
  // RunPosted returns how many drains ran, so zero means the repeats posted nothing at all.
  EXPECT_EQ(fake_->RunPosted(), 0);
  EXPECT_EQ(fake_->log().size(), calls);
  EXPECT_EQ(fake_->posts(), posts);

  // The status line's own change, then back: two label and two tooltip calls.
  refresh(connected, sizeof connected, "connected 90 ms");
  fake_->RunPosted();
  refresh(connected, sizeof connected, "connected 85 ms");
  refresh(connected, sizeof connected, "connected 85 ms");
  fake_->RunPosted();
  auto log = fake_->log();
  EXPECT_THAT(std::vector<std::string>(log.begin() + static_cast<long>(calls), log.end()),
              ElementsAre("tooltip App: connected 90 ms", "label 0 connected 90 ms",
                          "tooltip App: connected 85 ms", "label 0 connected 85 ms"));
  // The texts are the same but the icon bytes differ, so the icon call is the only new one.
  refresh(idle, sizeof idle, "connected 85 ms");
  fake_->RunPosted();
  EXPECT_EQ(fake_->log().back(), "icon plain 3");
}

// Only the first AttachMenu takes effect: the second leaves no call, and item 0 keeps its
// SmallMenu label. A label set before any menu is dropped. So are a label or disabled state on the
// separator, a mark on a non-checkbox or a submenu, and ids past the end, kNoItem or negative.
TEST_F(TrayControllerTest, IgnoresChangesThatFitNoItem) {
  tray_->SetLabel(0, "before the menu");
  tray_->AttachMenu(SmallMenu());
  Menu other;
  other.Add({MenuItemKind::kNormal, "second menu", false, false, {}});
  tray_->AttachMenu(std::move(other));
  tray_->SetLabel(1, "label on a separator");
  tray_->SetDisabled(1, true);
  tray_->SetChecked(0, true);  // not a checkbox
  tray_->SetChecked(2, true);  // a submenu
  tray_->SetLabel(5, "past the end");
  tray_->SetLabel(kNoItem, "no item");
  tray_->SetChecked(-1, true);
  fake_->RunPosted();
  EXPECT_THAT(fake_->log(), ElementsAre("attach 5"));
  EXPECT_EQ(fake_->items()[0].label, "status");
}

// Quit is queued like any other change, so the hide asked for before it is still applied first.
TEST_F(TrayControllerTest, QuitComesAfterTheChangesAskedForBeforeIt) {
  tray_->AttachMenu(SmallMenu());
  tray_->Hide();
  tray_->Quit();
  fake_->RunPosted();
  EXPECT_THAT(fake_->log(), ElementsAre("attach 5", "hide", "quit"));
}

// The click runs the action, which queues a SetChecked of its own. The next drain applies it, so a
// change made from inside an action is not lost.
TEST_F(TrayControllerTest, ClickActionMaySetItsOwnMark) {
  Menu menu;
  MenuItemId box = menu.Add({MenuItemKind::kCheckbox, "box", false, false, {}});
  menu.Add({MenuItemKind::kNormal, "toggle", false, false, [&] { tray_->SetChecked(box, true); }});
  tray_->AttachMenu(std::move(menu));
  fake_->RunPosted();
  fake_->Click(fake_->Find("toggle"));
  fake_->RunPosted();
  EXPECT_TRUE(fake_->items()[static_cast<size_t>(box)].checked);
  // "checked 0 1" means item 0 with its mark on.
  EXPECT_EQ(fake_->log().back(), "checked 0 1");
}

// Several threads change labels while the UI thread applies them: each
// thread's changes arrive in its own order and the last one wins.
TEST_F(TrayControllerTest, ChangesFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kChanges = 300;
  Menu menu;
  for (int t = 0; t < kThreads; ++t) {
    menu.Add({MenuItemKind::kNormal, "start", false, false, {}});
  }
  tray_->AttachMenu(std::move(menu));

  // Run plays the UI thread here, applying queued changes as the writers add them, until Quit ends
  // it.
  std::thread ui([this] { ASSERT_TRUE(tray_->Run()); });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kChanges; ++i) tray_->SetLabel(t, std::to_string(i));
    });
  }
  // JoinWithin bounds each join, so a hang fails the test instead of stalling it.
  for (auto& w : writers) fakes::JoinWithin(w, "a label writer");
  tray_->Quit();
  fakes::JoinWithin(ui, "the UI thread after Quit");

  std::vector<int> last(kThreads, -1);
  // Parses lines of the form "label <item> <value>", for example "label 2 17". Each item's values
  // must rise by exactly one, so none are lost, repeated or reordered within a thread.
  for (const std::string& line : fake_->log()) {
    if (!line.starts_with("label ")) continue;
    int item = std::stoi(line.substr(6));
    int value = std::stoi(line.substr(line.find(' ', 6) + 1));
    ASSERT_EQ(value, last[static_cast<size_t>(item)] + 1) << line;
    last[static_cast<size_t>(item)] = value;
  }
  // The last value sent must also be what the fake's item shows.
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(last[static_cast<size_t>(t)], kChanges - 1);
    EXPECT_EQ(fake_->items()[static_cast<size_t>(t)].label, std::to_string(kChanges - 1));
  }
}

}  // namespace
}  // namespace mirakon::platform
