#include "platform/tray_qt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QMetaObject>
#include <QPixmap>
#include <QSocketNotifier>
#include <QString>
#include <QSystemTrayIcon>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace mirakon::platform {
namespace {

constexpr std::string_view kOffscreen = "offscreen";

QString ToQString(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Qt reads "&" as the mark of a keyboard mnemonic; our labels mean it literally.
QString MenuText(const std::string& label) {
  return ToQString(label).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool NonEmptyEnv(const char* name) {
  auto v = Env(name);
  return v && !v->empty();
}

// True when one of the ';'-separated entries of a QT_QPA_PLATFORM value is
// the offscreen platform (an entry may carry ":options").
bool NamesOffscreen(std::string_view list) {
  while (!list.empty()) {
    size_t end = list.find(';');
    std::string_view entry = list.substr(0, end);
    if (entry.substr(0, entry.find(':')) == kOffscreen) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

// Where Qt would look first on its own, followed by the other desktop
// platform of this system.
std::string DesktopPlatforms() {
  std::string_view fixed = MIRAKON_QT_DESKTOP_PLATFORMS;
  if (!fixed.empty()) return std::string(fixed);
  bool wayland = NonEmptyEnv("WAYLAND_DISPLAY") || Env("XDG_SESSION_TYPE") == "wayland";
  return wayland ? "wayland;xcb" : "xcb;wayland";
}

// Messages Qt logs while it looks for a platform. They are held back: when
// no platform works they become the reason we give, and otherwise the
// complaints of the platforms that were tried in vain are only noise.
struct StartupLog {
  Mutex mu;
  std::vector<std::pair<std::string, std::string>> lines GUARDED_BY(mu);  // category, text
};

StartupLog& TheStartupLog() {
  static StartupLog* log = new StartupLog;  // never destroyed: Qt may log until exit
  return *log;
}

void HoldBack(QtMsgType, const QMessageLogContext& context, const QString& message) {
  StartupLog& log = TheStartupLog();
  MutexLock lock(log.mu);
  log.lines.emplace_back(context.category ? context.category : "", message.toStdString());
}

// Ends the event loop when the process is asked to stop. The handler only
// writes to a pipe; the loop reads it and quits on its own thread.
int g_signal_pipe[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

class StopSignals {
 public:
  explicit StopSignals(QApplication* app) {
    if (pipe(g_signal_pipe) != 0) return;
    for (int fd : g_signal_pipe) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    notifier_.emplace(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&*notifier_, &QSocketNotifier::activated, app, [app] { app->quit(); });
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
      sigaction(kStopSignals[i], &sa, &old_[i]);
    }
    installed_ = true;
  }

  ~StopSignals() {
    if (!installed_) return;
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
      sigaction(kStopSignals[i], &old_[i], nullptr);
    notifier_.reset();
    for (int& fd : g_signal_pipe) {
      close(fd);
      fd = -1;
    }
  }

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  bool installed_ = false;
  std::optional<QSocketNotifier> notifier_;
  struct sigaction old_[std::size(kStopSignals)] = {};
};

// QApplication keeps references to argc and argv for its whole life.
struct QtArgs {
  int argc = 3;
  std::string program;
  std::string platform_flag = "-platform";
  std::string platforms;
  char* argv[4] = {nullptr, nullptr, nullptr, nullptr};
};

class QtTrayBackend final : public TrayBackend {
 public:
  QtTrayBackend(std::unique_ptr<QtArgs> args, std::unique_ptr<QApplication> app)
      : args_(std::move(args)), app_(std::move(app)) {
    // Closing an alert must not end a program that has no window.
    app_->setQuitOnLastWindowClosed(false);
    icon_ = std::make_unique<QSystemTrayIcon>();
    // Linux panels give the menu to the right button only; a left click (an
    // XEmbed click, a StatusNotifierItem's Activate) opens the same menu.
    // The macOS menu bar opens it on any click by itself.
    if (QApplication::platformName() != QLatin1String("cocoa")) {
      QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                       [this](QSystemTrayIcon::ActivationReason why) {
                         if (why == QSystemTrayIcon::Trigger && menu_) {
                           menu_->popup(QCursor::pos());
                         }
                       });
    }
  }

  ~QtTrayBackend() override {
    icon_.reset();
    menu_.reset();
    app_.reset();
  }

  void Post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(app_.get(), std::move(fn), Qt::QueuedConnection);
  }

  void SetIcon(std::span<const unsigned char> png, bool as_template) override {
    QPixmap pixmap;
    if (!pixmap.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG")) return;
    QIcon icon(pixmap);
    icon.setIsMask(as_template);
    icon_->setIcon(icon);
  }

  void SetTooltip(const std::string& text) override { icon_->setToolTip(ToQString(text)); }

  void SetAppName(const std::string& name) override {
    QApplication::setApplicationName(ToQString(name));
    QApplication::setApplicationDisplayName(ToQString(name));
  }

  void AttachMenu(const Menu& menu) override {
    if (menu_) return;
    menu_ = std::make_unique<QMenu>();
    const auto& entries = menu.entries();
    actions_.assign(entries.size(), nullptr);
    checked_.assign(entries.size(), false);
    std::vector<QMenu*> submenus(entries.size(), nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
      const MenuItem& item = entries[i].item;
      QMenu* parent = entries[i].parent == kTopLevel
                          ? menu_.get()
                          : submenus[static_cast<size_t>(entries[i].parent)];
      QAction* action = nullptr;
      switch (item.kind) {
        case MenuItemKind::kSeparator:
          action = parent->addSeparator();
          break;
        case MenuItemKind::kSubmenu:
          submenus[i] = parent->addMenu(MenuText(item.label));
          action = submenus[i]->menuAction();
          break;
        case MenuItemKind::kNormal:
        case MenuItemKind::kCheckbox:
          action = parent->addAction(MenuText(item.label));
          if (item.kind == MenuItemKind::kCheckbox) {
            action->setCheckable(true);
            action->setChecked(item.checked);
            checked_[i] = item.checked;
          }
          QObject::connect(action, &QAction::triggered, action,
                           [this, i, on_click = item.on_click] { Clicked(i, on_click); });
          break;
      }
      action->setEnabled(!item.disabled);
      actions_[i] = action;
    }
    icon_->setContextMenu(menu_.get());
  }

  void SetItemLabel(MenuItemId id, const std::string& label) override {
    if (QAction* a = Action(id)) a->setText(MenuText(label));
  }

  void SetItemChecked(MenuItemId id, bool checked) override {
    if (QAction* a = Action(id)) {
      checked_[static_cast<size_t>(id)] = checked;
      a->setChecked(checked);
    }
  }

  void SetItemDisabled(MenuItemId id, bool disabled) override {
    if (QAction* a = Action(id)) a->setEnabled(!disabled);
  }

  void Show() override { icon_->show(); }
  void Hide() override { icon_->hide(); }

  Status Run() override {
    StopSignals stop(app_.get());
    int status = QApplication::exec();
    if (status != 0) return Error("event loop ended with status " + std::to_string(status));
    return OkStatus();
  }

  void Quit() override {
    QMetaObject::invokeMethod(app_.get(), &QApplication::quit, Qt::QueuedConnection);
  }

 private:
  QAction* Action(MenuItemId id) {
    if (id < 0 || static_cast<size_t>(id) >= actions_.size()) return nullptr;
    return actions_[static_cast<size_t>(id)];
  }

  void Clicked(size_t i, const std::function<void()>& on_click) {
    // Qt flips a checkable action's mark on every click; the mark is the
    // application's to set, so put back the one it set last.
    if (actions_[i]->isCheckable()) actions_[i]->setChecked(checked_[i]);
    if (on_click) on_click();
  }

  std::unique_ptr<QtArgs> args_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::vector<QAction*> actions_;  // by item id; owned by menu_
  std::vector<bool> checked_;      // by item id: the marks as last set
};

std::string NoDisplayReason() {
  if (!NonEmptyEnv("DISPLAY") && !NonEmptyEnv("WAYLAND_DISPLAY")) {
    return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  }
  StartupLog& log = TheStartupLog();
  MutexLock lock(log.mu);
  for (const auto& [category, text] : log.lines) {
    if (category.starts_with("qt.qpa.") && category != "qt.qpa.plugin") return text;
  }
  return "the display could not be reached";
}

}  // namespace

Result<std::unique_ptr<TrayBackend>> NewQtTrayBackend(const char* program) {
  std::optional<std::string> asked = Env("QT_QPA_PLATFORM");
  bool offscreen_asked = asked && NamesOffscreen(*asked);

  // Qt is given only the program's name and the platforms to try: the rest
  // of the command line is ours, and Qt would read some of it ("-display",
  // "-style") as its own. The list goes on the command line rather than
  // into the environment, which other threads may be reading.
  auto args = std::make_unique<QtArgs>();
  args->program = program ? program : "mirakon-vpn";
  args->platforms = asked && !asked->empty() ? *asked : DesktopPlatforms();
  if (!offscreen_asked) args->platforms += ";" + std::string(kOffscreen);
  args->argv[0] = args->program.data();
  args->argv[1] = args->platform_flag.data();
  args->argv[2] = args->platforms.data();

  {
    StartupLog& log = TheStartupLog();
    MutexLock lock(log.mu);
    log.lines.clear();
  }
  QtMessageHandler previous = qInstallMessageHandler(HoldBack);
  auto app = std::make_unique<QApplication>(args->argc, args->argv);
  qInstallMessageHandler(previous);

  bool landed_offscreen = QApplication::platformName() == QLatin1String(kOffscreen.data());
  if (landed_offscreen && !offscreen_asked) {
    std::string reason = NoDisplayReason();
    app.reset();
    return Error("no desktop session: " + reason);
  }
  {
    // What the platform in use had to say still reaches the user; the
    // complaints of the ones tried before it do not.
    std::string own = "qt.qpa." + QApplication::platformName().toStdString();
    std::vector<std::pair<std::string, std::string>> lines;
    {
      StartupLog& log = TheStartupLog();
      MutexLock lock(log.mu);
      lines.swap(log.lines);
    }
    for (const auto& [category, text] : lines) {
      bool tried_platform = category.starts_with("qt.qpa.") && !category.starts_with(own);
      if (!tried_platform) qWarning("%s", text.c_str());
    }
  }
  return std::unique_ptr<TrayBackend>(
      std::make_unique<QtTrayBackend>(std::move(args), std::move(app)));
}

}  // namespace mirakon::platform
