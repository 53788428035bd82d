// Thread safety: the click actions run on the UI thread, one at a time;
// Connect, Reconnect, ApplySettings and StartConnect from any thread;
// Shutdown on the UI thread once the event loop has ended.
//
// What each menu item does, and the two shell operations that start and
// restart the connection. Work that may take long (connecting, stopping,
// watching the bypass list) runs on tasks of this object, which Shutdown
// joins; the alerts block whichever thread shows them.
#pragma once

#include <atomic>
#include <string>

#include "app/connection.h"
#include "app/settings.h"
#include "base/task_group.h"
#include "app/tray_menu.h"
#include "base/clock.h"
#include "platform/autostart.h"
#include "platform/desktop.h"

namespace mirakon::app {

inline constexpr std::string_view kConnectHint =
    "\n\n首次连接需要管理员密码来创建虚拟网卡（utun）。";

struct MenuActionsOptions {
  // REQUIRES: all set; each outlives the actions.
  Connection* connection = nullptr;
  platform::Desktop* desktop = nullptr;
  SettingsStore* settings = nullptr;
  Clock* clock = nullptr;
  // The data folder: bypass.txt and routes.txt live here.
  std::string data_dir;
  // The login entry that start at login writes; null leaves that item's
  // mark off and its clicks without effect. Outlives the actions.
  platform::Autostart* login_entry = nullptr;
};

class MenuActions {
 public:
  explicit MenuActions(MenuActionsOptions options);
  // Joins every task (see Shutdown).
  ~MenuActions();
  MenuActions(const MenuActions&) = delete;
  MenuActions& operator=(const MenuActions&) = delete;

  // The menu whose check marks the mode and report actions move; set once
  // the menu is built, before the event loop runs.
  void SetMenu(TrayMenu* menu) { menu_ = menu; }

  // Every item's action except quit, bound to this object.
  TrayMenuActions Bind();

  // ---- Click actions (UI thread) ----

  // Connects when stopped; in every other state (starting too) disconnects.
  // Returns at once: the work runs on a task.
  void ConnectOrDisconnect();
  // Shows the last stored check ("SorellVPN 检测结果"), or "还没有连接。"
  // while stopped; runs no check.
  void CheckNetwork();
  // Saves `mode` ("smart" or "global"), moves the check marks at once and
  // reconnects on a task, also when the mode did not change.
  void ChooseMode(const std::string& mode);
  // Opens the bypass list in the editor (creating it first) and starts the
  // watcher unless one runs.
  void EditBypassList();
  // Writes the route report to routes.txt (0600) and opens it in the editor.
  void ShowRouteReport();
  // Imports the clipboard's text; after the success alert is dismissed,
  // reconnects on a task.
  void PasteLink();
  void OpenDataFolder();
  void OpenCoreLog();
  void ToggleErrorReports();
  void About();
  // Removes the login entry when it exists, writes it otherwise (an alert
  // on failure), then marks the item by whether the entry now exists.
  void ToggleStartAtLogin();

  // Whether the login entry exists: the item's mark when the menu is built.
  bool StartsAtLogin() const;
  // While stopped, repairs the network on a task (the password dialog may
  // wait there) and then shows what was done; a click while a repair is
  // under way, or in any other state, does nothing.
  void RepairNetwork();

  // ---- Shell operations (any thread) ----

  // Hands the mode and bypass list to the connection, then starts it; a
  // failure is shown with the password hint. Waits for the alert.
  void Connect();
  // Hands them on and, unless stopped, stops and starts the connection; a
  // failure is shown without the hint. Waits for the alert.
  void Reconnect();
  // The mode (read under the settings lock, stored after releasing it) and
  // the bypass list reach the connection.
  void ApplySettings();
  // Runs Connect on a task: the -connect option.
  void StartConnect();

  // Keeps every task from starting the core from now on, without waiting
  // for any: for the quit item, on the UI thread, before it stops the core.
  void StopStarting() { closing_.store(true); }

  // Ends the watcher, keeps later tasks from starting the core and joins
  // every task. Call once the event loop has ended (alerts no longer
  // wait); a connect under way returns after the Stop that quit made.
  void Shutdown();

  // Blocks until every task started so far has ended; a bypass-list
  // watcher ends 30 minutes after its click.
  void WaitForTasks() { tasks_.JoinAll(); }

  bool watching_bypass() const { return watching_bypass_.load(); }

 private:
  std::string BypassPath() const;
  std::string RoutesPath() const;
  void Alert(const std::string& message);
  void WatchBypass();

  const MenuActionsOptions options_;
  Connection& connection_;
  platform::Desktop& desktop_;
  SettingsStore& settings_;
  Clock& clock_;
  TrayMenu* menu_ = nullptr;

  std::atomic<bool> watching_bypass_{false};
  // True from a repair's click until its alert is dismissed.
  std::atomic<bool> repairing_{false};
  // Set by Shutdown: no task starts the core any more.
  std::atomic<bool> closing_{false};
  StopSignal stop_;
  // Last member: joined before the rest goes away.
  TaskGroup tasks_;
};

}  // namespace mirakon::app
