// The Qt alert and clipboard on Qt's offscreen platform: no display needed.
#include "platform/desktop_qt.h"

#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tray_qt.h"

namespace mirakon::platform {
namespace {

// Each test gets a fresh Qt event loop from the tray backend, plus the Qt desktop toolkit. Work is
// posted onto the loop, Run blocks until something calls Quit, and a worker thread started by the
// test is joined afterwards.
class QtDesktopToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third argument overwrites any value already set. It is set before the backend is made,
    // so the Qt application it starts uses the offscreen platform.
    ASSERT_EQ(::setenv("QT_QPA_PLATFORM", "offscreen", 1), 0);
    auto backend = NewQtTrayBackend("desktop_qt_test");
    ASSERT_TRUE(backend.has_value()) << backend.error().text();
    backend_ = std::move(*backend);
    toolkit_ = NewQtDesktopToolkit();
    // A test that goes wrong ends the loop instead of hanging; the toolkit
    // then releases whoever waits.
    QTimer::singleShot(20000, [this] {
      ADD_FAILURE() << "time limit";
      backend_->Quit();
    });
  }
  void TearDown() override {
    // A worker still running must be joined before the toolkit and backend it uses are destroyed;
    // destroying a joinable std::thread would terminate the process.
    if (worker_.joinable()) worker_.join();
    toolkit_.reset();
    backend_.reset();
  }

  std::unique_ptr<TrayBackend> backend_;
  std::shared_ptr<DesktopToolkit> toolkit_;
  std::thread worker_;
};

TEST_F(QtDesktopToolkitTest, WorkerAlertShowsOnTheUiThreadAndWaitsForDismissal) {
  const std::string title = "连接失败：";
  const std::string message = "line \"one\"\n<b>not markup</b> \\ 中文";
  // Atomic because the worker writes it while the poll on the UI thread reads it.
  std::atomic<bool> returned{false};
  bool seen = false;
  bool returned_while_open = true;
  QString box_title, box_text, box_info;
  bool plain = true;

  // Every 5 ms on the UI thread, looks for the modal message box the worker's Alert opens. It
  // records what the box shows and whether Alert had already returned, then clicks Ok.
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    poll.stop();
    seen = true;
    // Read while the box is still open: false shows that Alert keeps the worker blocked until the
    // box is dismissed.
    returned_while_open = returned.load();
    box_title = box->windowTitle();
    box_text = box->text();
    box_info = box->informativeText();
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (label->textFormat() != Qt::PlainText) plain = false;
    }
    box->button(QMessageBox::Ok)->click();  // the user dismisses it
  });
  // Posted so the worker and the poll start only once the loop runs. The worker quits the loop
  // after Alert returns, which happens only after the click.
  backend_->Post([&] {
    worker_ = std::thread([&] {
      toolkit_->Alert(title, message);
      returned = true;
      backend_->Quit();
    });
    poll.start();
  });
  ASSERT_TRUE(backend_->Run());
  // Joining here makes the worker's writes visible before the checks below read them.
  worker_.join();

  EXPECT_TRUE(seen);
  EXPECT_FALSE(returned_while_open);
  EXPECT_TRUE(returned);
  EXPECT_EQ(box_title.toStdString(), title);
  // The title is expected both as window title and as main text; the message is the informative
  // text.
  EXPECT_EQ(box_text.toStdString(), title);
  EXPECT_EQ(box_info.toStdString(), message);
  EXPECT_TRUE(plain) << "an error text is shown as it is, never as markup";
}

TEST_F(QtDesktopToolkitTest, ClipboardFromAWorkerAndFromTheUiThread) {
  // Leading spaces, a trailing newline and non-ASCII text must survive reads from both threads.
  const std::string link = "  vless://id@host:443?security=reality#名字\n";
  Result<std::string> from_worker = Error("not read");
  Result<std::string> from_ui = Error("not read");
  // The clipboard is set and read on the UI thread first, then read from a worker while the loop
  // still runs. The worker quits the loop only after its read returns.
  backend_->Post([&] {
    QGuiApplication::clipboard()->setText(QString::fromStdString(link));
    from_ui = toolkit_->ClipboardText();
    worker_ = std::thread([&] {
      from_worker = toolkit_->ClipboardText();
      backend_->Quit();
    });
  });
  ASSERT_TRUE(backend_->Run());
  worker_.join();
  ASSERT_TRUE(from_ui.has_value()) << from_ui.error().text();
  EXPECT_EQ(*from_ui, link);
  ASSERT_TRUE(from_worker.has_value()) << from_worker.error().text();
  EXPECT_EQ(*from_worker, link);
}

// Once Run has returned the loop no longer runs, and a worker's calls must not wait for it: Alert
// returns at once and ClipboardText fails with a fixed error.
TEST_F(QtDesktopToolkitTest, AfterTheLoopEndedCallersDoNotWait) {
  backend_->Post([&] { backend_->Quit(); });
  ASSERT_TRUE(backend_->Run());
  worker_ = std::thread([&] {
    toolkit_->Alert("t", "m");  // returns at once, nothing shown
    auto text = toolkit_->ClipboardText();
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().text(), "clipboard unavailable");
  });
  worker_.join();
}

}  // namespace
}  // namespace mirakon::platform
