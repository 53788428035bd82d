/*
 * The menu's click handlers and the two shell operations that start and restart the core. Quick
 * clicks act at once on the UI thread; anything that can block on the core, the bypass watch or a
 * repair is posted to tasks_, which Shutdown joins. Connect and Reconnect both call ApplySettings
 * first, then check closing_ right before each Start, so no task brings the core back once
 * StopStarting or Shutdown has run. The atomic flags watching_bypass_ and repairing_ allow one
 * bypass watcher and one repair at a time, and each is cleared by a scope guard when its task
 * ends.
 */
#include "app/menu_actions.h"

#include <utility>

#include "app/version.h"
#include "app/bypass_watcher.h"
#include "app/product.h"
#include "app/start_at_login.h"
#include "base/files.h"
#include "base/utf8.h"
#include "runner/bypass.h"

namespace mirakon::app {
namespace {

std::string AlertTitle() { return std::string(kAppName); }
std::string CheckTitle() { return std::string(kAppName) + " 检测结果"; }
std::string AboutTitle() { return "关于 " + std::string(kAppName); }

// What the repair's alert says.
std::string RepairMessage(const Result<platform::RepairOutcome>& outcome) {
  if (!outcome) return "修复失败：" + outcome.error().text();
  if (outcome->restored_services > 0) {
    return "已恢复 " + std::to_string(outcome->restored_services) + " 个网络服务的 DNS 设置";
  }
  if (!outcome->removed_interface.empty()) return "已移除残留的虚拟网卡 " + outcome->removed_interface;
  return "网络设置正常，无需修复";
}

// Joins with '\n' between names and adds none at the end: {"a","b"} gives "a\nb", and an empty
// list gives "". This is the text the watcher's read returns.
std::string JoinLines(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '\n';
    out += names[i];
  }
  return out;
}

}  // namespace

// options_ is declared first, so it is set before the references bind to the pointers in this
// stored copy. Every one of those pointers is dereferenced here, so each must be non-null.
MenuActions::MenuActions(MenuActionsOptions options)
    : options_(std::move(options)),
      connection_(*options_.connection),
      desktop_(*options_.desktop),
      settings_(*options_.settings),
      clock_(*options_.clock) {}

MenuActions::~MenuActions() { Shutdown(); }

// Every binding captures this, so none may run after the object is gone; quit is left empty for
// the caller to fill in.
TrayMenuActions MenuActions::Bind() {
  TrayMenuActions a;
  a.connect = [this] { ConnectOrDisconnect(); };
  a.check_network = [this] { CheckNetwork(); };
  a.smart_mode = [this] { ChooseMode("smart"); };
  a.global_mode = [this] { ChooseMode("global"); };
  a.bypass_list = [this] { EditBypassList(); };
  a.route_report = [this] { ShowRouteReport(); };
  a.paste_link = [this] { PasteLink(); };
  a.open_data_folder = [this] { OpenDataFolder(); };
  a.open_core_log = [this] { OpenCoreLog(); };
  a.error_reports = [this] { ToggleErrorReports(); };
  a.about = [this] { About(); };
  a.start_at_login = [this] { ToggleStartAtLogin(); };
  a.repair_network = [this] { RepairNetwork(); };
  return a;
}

std::string MenuActions::BypassPath() const { return files::Join(options_.data_dir, kBypassFile); }
std::string MenuActions::RoutesPath() const { return files::Join(options_.data_dir, kRoutesFile); }

void MenuActions::Alert(const std::string& message) { desktop_.Alert(AlertTitle(), message); }

void MenuActions::ConnectOrDisconnect() {
  // Only kStopped counts as stopped, so a click while starting posts a Stop, not a second Connect.
  if (connection_.State() == runner::State::kStopped) {
    tasks_.Run([this] { Connect(); });
  } else {
    tasks_.Run([this] { connection_.Stop(); });
  }
}

void MenuActions::CheckNetwork() {
  if (connection_.State() != runner::State::kStopped) {
    desktop_.Alert(CheckTitle(), connection_.ProbeSummary());
  } else {
    Alert("还没有连接。");
  }
}

void MenuActions::ChooseMode(const std::string& mode) {
  settings_.Update([&mode](Settings& s) { s.mode = mode; });
  if (menu_ != nullptr) menu_->ShowMode(mode == "global");
  // Posted even when the mode did not change, after the check mark has already moved.
  tasks_.Run([this] { Reconnect(); });
}

void MenuActions::EditBypassList() {
  const std::string path = BypassPath();
  runner::EnsureBypassFile(path);
  desktop_.Open(path, platform::OpenForm::kEditor);
  // A watcher that runs already keeps its own end time.
  if (watching_bypass_.exchange(true)) return;
  tasks_.Run([this] { WatchBypass(); });
}

void MenuActions::WatchBypass() {
  // Resets watching_bypass_ on every exit from WatchBypass, an exception included, so a later
  // click can start a new watcher.
  struct ClearFlag {
    std::atomic<bool>& flag;
    ~ClearFlag() { flag.store(false); }
  } clear{watching_bypass_};
  const std::string path = BypassPath();
  // read captures the path by value, while reconnect uses this; that holds because tasks_ is
  // joined before the other members go away. stop_ is what Shutdown uses to end the watch.
  WatchBypassList({
      .clock = &clock_,
      .stop = &stop_,
      .read = [path] { return JoinLines(runner::LoadBypassFile(path)); },
      .reconnect = [this] { Reconnect(); },
  });
}

void MenuActions::ShowRouteReport() {
  const std::string path = RoutesPath();
  // Not writable: the editor is still asked, and shows what it finds.
  (void)files::Write(path, connection_.RouteReport(""));
  desktop_.Open(path, platform::OpenForm::kEditor);
}

void MenuActions::PasteLink() {
  Result<std::string> text = desktop_.ClipboardText();
  // A failed clipboard read and text that is only white space get the same alert. The trim serves
  // only this test.
  if (!text || utf8::TrimSpace(*text).empty()) {
    Alert("剪贴板是空的，请先复制 vless:// 链接。");
    return;
  }
  // Handed on as read: the parser knows which white space it may drop.
  Result<configgen::Profile> profile = connection_.ImportProfile(*text);
  if (!profile) {
    Alert("导入失败：" + profile.error().text());
    return;
  }
  // Falls back to the server name when the profile has none: name "" and server_name "hk1" show
  // "hk1（hk1）".
  const std::string& name = profile->name.empty() ? profile->server_name : profile->name;
  Alert("已导入配置 " + name + "（" + profile->server_name + "）。");
  // Alert blocks, so the reconnect is posted only after the user dismisses the success message.
  tasks_.Run([this] { Reconnect(); });
}

void MenuActions::OpenDataFolder() { desktop_.Open(options_.data_dir, platform::OpenForm::kPlain); }

void MenuActions::OpenCoreLog() {
  desktop_.Open(connection_.LogPath(), platform::OpenForm::kApplication);
}

void MenuActions::ToggleErrorReports() {
  // The mark follows the settings that Update returns, not a second read that another writer could
  // change.
  Settings now = settings_.Update([](Settings& s) { s.error_reporting = !s.error_reporting; });
  if (menu_ != nullptr) menu_->ShowErrorReporting(now.error_reporting);
}

void MenuActions::About() {
  std::string message(kAppName);
  message += " ";
  message += kClientVersion;
  message +=
      "\n智能分流：国内直连，国外走 VPN；苹果、微软等在国内有服务器的服务也直连。\n内核：sing-box ";
  message += kCoreVersion;
  message += "（GPL-3.0）";
  desktop_.Alert(AboutTitle(), message);
}

void MenuActions::ToggleStartAtLogin() {
  // With no login entry the click does nothing, matching the mark that StartsAtLogin reports as
  // off.
  if (options_.login_entry == nullptr) return;
  const bool on = app::ToggleStartAtLogin(*options_.login_entry, desktop_);
  if (menu_ != nullptr) menu_->ShowStartAtLogin(on);
}

bool MenuActions::StartsAtLogin() const {
  return options_.login_entry != nullptr && options_.login_entry->IsEnabled();
}

void MenuActions::RepairNetwork() {
  // The item is disabled in every other state; this catches a click that
  // crossed a connect.
  if (connection_.State() != runner::State::kStopped) return;
  // exchange lets only the first of several quick clicks start a repair.
  if (repairing_.exchange(true)) return;
  tasks_.Run([this] {
    struct ClearFlag {
      std::atomic<bool>& flag;
      ~ClearFlag() { flag.store(false); }
    } clear{repairing_};
    // Checked inside the task, so a repair queued just before Shutdown is skipped; the guard still
    // clears the flag.
    if (closing_.load()) return;
    Alert(RepairMessage(connection_.RepairNetwork()));
  });
}

void MenuActions::ApplySettings() {
  // Copied out first: the connection's own lock is never taken while the
  // settings lock is held.
  std::string mode = settings_.Get().mode;
  connection_.SetMode(std::move(mode));
  connection_.SetBypassProcess(runner::LoadBypassFile(BypassPath()));
}

void MenuActions::Connect() {
  ApplySettings();
  // Checked after ApplySettings and just before Start, so StopStarting called in between keeps the
  // core down. Only this failure message adds kConnectHint.
  if (closing_.load()) return;
  Status started = connection_.Start();
  if (!started) {
    Alert("连接失败：" + started.error().text() + std::string(kConnectHint));
  }
}

void MenuActions::Reconnect() {
  ApplySettings();
  // When stopped, only the settings are handed on; they take effect at the next Connect.
  if (connection_.State() == runner::State::kStopped) return;
  connection_.Stop();
  // Checked between Stop and Start, so the quit item's Stop cannot be undone by a reconnect that
  // is half done.
  if (closing_.load()) return;
  Status started = connection_.Start();
  if (!started) Alert("重新连接失败：" + started.error().text());
}

void MenuActions::StartConnect() {
  tasks_.Run([this] { Connect(); });
}

void MenuActions::Shutdown() {
  // Order matters: closing_ first so no task starts the core, then stop_ to end the watcher, then
  // the join. Joining first would wait on a watcher that was never told to stop.
  closing_.store(true);
  stop_.Stop();
  tasks_.JoinAll();
}

}  // namespace mirakon::app
