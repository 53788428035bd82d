#include "platform/desktop_qt.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace mirakon::platform {
namespace {

QString ToQString(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

void ShowAlert(const std::string& title, const std::string& message) {
  QMessageBox box(QMessageBox::Information, ToQString(title), ToQString(title), QMessageBox::Ok);
  box.setInformativeText(ToQString(message));
  // Error texts are shown as they are: no markup, whatever they hold.
  box.setTextFormat(Qt::PlainText);
  for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  if (auto* main_text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    QFont bold = main_text->font();
    bold.setBold(true);
    main_text->setFont(bold);
  }
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

// One piece of work for the UI thread, shared by the caller waiting for it
// and the function posted to run it, which may run after the caller was
// released (or never).
struct Job {
  Mutex mu;
  CondVar cv;
  bool started GUARDED_BY(mu) = false;
  bool done GUARDED_BY(mu) = false;
  bool cancelled GUARDED_BY(mu) = false;
  std::function<void()> work;  // set before posting, then only run
};

// The jobs whose callers wait, and whether the loop still runs posted work.
struct Gate {
  Mutex mu;
  bool closed GUARDED_BY(mu) = false;
  std::vector<std::weak_ptr<Job>> waiting GUARDED_BY(mu);

  // False when closed; otherwise `job` is cancelled by Close.
  bool Enter(const std::shared_ptr<Job>& job) {
    MutexLock lock(mu);
    if (closed) return false;
    std::erase_if(waiting, [](const std::weak_ptr<Job>& j) { return j.expired(); });
    waiting.push_back(job);
    return true;
  }

  // Releases every caller whose job has not started.
  void Close() {
    std::vector<std::weak_ptr<Job>> jobs;
    {
      MutexLock lock(mu);
      closed = true;
      jobs.swap(waiting);
    }
    for (const auto& weak : jobs) {
      if (auto job = weak.lock()) {
        MutexLock lock(job->mu);
        job->cancelled = true;
        job->cv.NotifyAll();
      }
    }
  }

  bool IsClosed() {
    MutexLock lock(mu);
    return closed;
  }
};

class QtDesktopToolkit final : public DesktopToolkit {
 public:
  QtDesktopToolkit() : gate_(std::make_shared<Gate>()), context_(std::make_unique<QObject>()) {
    // The loop runs nothing posted after it ends: release whoever waits.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, context_.get(),
                     [gate = gate_] { gate->Close(); });
  }

  ~QtDesktopToolkit() override { gate_->Close(); }

  QtDesktopToolkit(const QtDesktopToolkit&) = delete;
  QtDesktopToolkit& operator=(const QtDesktopToolkit&) = delete;

  void Alert(const std::string& title, const std::string& message) override {
    RunOnUi([title, message] { ShowAlert(title, message); });
  }

  Result<std::string> ClipboardText() override {
    auto text = std::make_shared<std::string>();
    bool ran = RunOnUi([text] {
      if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        *text = clipboard->text(QClipboard::Clipboard).toStdString();
      }
    });
    if (!ran) return Error("clipboard unavailable");
    return std::move(*text);
  }

 private:
  // Runs `work` on the UI thread and waits until it has run; false when it
  // did not run because the loop is ending. `work` must keep what it touches
  // alive itself: a released caller may be gone when it runs.
  bool RunOnUi(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || gate_->IsClosed()) return false;
    if (QThread::currentThread() == app->thread()) {
      work();
      return true;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    if (!gate_->Enter(job)) return false;
    QMetaObject::invokeMethod(
        context_.get(),
        [job] {
          {
            MutexLock lock(job->mu);
            if (job->cancelled) return;
            job->started = true;
          }
          job->work();
          MutexLock lock(job->mu);
          job->done = true;
          job->cv.NotifyAll();
        },
        Qt::QueuedConnection);
    MutexLock lock(job->mu);
    // A started job is waited for to its end: quitting ends a box's nested
    // loop too, so it does end.
    while (!job->done && !(job->cancelled && !job->started)) job->cv.Wait(job->mu);
    return job->done;
  }

  const std::shared_ptr<Gate> gate_;
  // Receives the posted work on the UI thread; functions still queued for it
  // are dropped when the toolkit goes.
  std::unique_ptr<QObject> context_;
};

}  // namespace

std::shared_ptr<DesktopToolkit> NewQtDesktopToolkit() {
  return std::make_shared<QtDesktopToolkit>();
}

}  // namespace mirakon::platform
