// Lives on the UI thread: construct, Start, Quit (the quit item) and
// Finish there; the state hook it installs runs on any thread.
//
// Menu-bar mode without the toolkit: the report tasks, the menu with its
// actions, the state hook, the display at start, -connect, and the quit
// sequence. The toolkit's side (the event loop, the alert box, the
// clipboard) is handed in, so tests drive all of it through a recording
// tray.
#pragma once

#include <optional>
#include <string>

#include "app/connection.h"
#include "app/menu_actions.h"
#include "app/report_wiring.h"
#include "app/settings.h"
#include "app/tray_menu.h"
#include "app/wake_check.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "platform/desktop.h"
#include "platform/network_events.h"
#include "platform/tray_controller.h"
#include "report/reporter.h"

namespace mirakon::app {

struct MenuBarAppOptions {
  // REQUIRES: set, and outliving the app.
  Connection* connection = nullptr;
  platform::Desktop* desktop = nullptr;
  SettingsStore* settings = nullptr;
  Clock* clock = nullptr;
  // Delivers reports in the background; null runs no report task.
  report::Reporter* reporter = nullptr;
  std::string data_dir;
  bool connect_at_start = false;  // the -connect option
  // Wakes and network changes, answered by a prompt health check; null
  // watches none. Outlives the app.
  platform::NetworkEvents* network_events = nullptr;
  // What start at login writes; null: that item stays off and inert.
  platform::Autostart* login_entry = nullptr;
};

class MenuBarApp {
 public:
  // Builds the menu (check marks from the settings) with every action bound.
  MenuBarApp(platform::TrayController& tray, MenuBarAppOptions options);
  // Finishes, as Finish does.
  ~MenuBarApp();
  MenuBarApp(const MenuBarApp&) = delete;
  MenuBarApp& operator=(const MenuBarApp&) = delete;

  // Starts the report loop and the first flush, installs the state hook,
  // starts watching wakes and network changes, shows the item (with the
  // not-configured line when no profile loads) and, for -connect, starts a
  // connection.
  void Start();

  // The quit item: wakes and network changes are no longer watched, no
  // task starts the core any more, the core is stopped (waiting for it),
  // the report loop is told to end without a last delivery, and the item
  // is hidden and removed as the event loop ends.
  void Quit();

  // After the event loop: removes the state hook, stops watching the
  // network (when Quit did not) and joins every task.
  void Finish() EXCLUDES(hook_mu_);

  TrayMenu& menu() { return menu_; }
  MenuActions& actions() { return actions_; }

 private:
  void OnState(runner::State state, const std::string& text) EXCLUDES(hook_mu_);
  TrayMenu::Options MenuOptions();
  // Ends the event watcher and keeps the wake check from starting a check
  // or a reconnect; the check's task is joined by Finish.
  void StopWatchingNetwork();

  platform::TrayController& tray_;
  const MenuBarAppOptions options_;
  Connection& connection_;
  std::optional<ReportDelivery> delivery_;
  MenuActions actions_;
  TrayMenu menu_;
  // Present when network events are watched.
  std::optional<WakeCheck> wake_;
  bool finished_ = false;
  // A hook call may still be under way on a runner task when Finish removes
  // the hook; it must not touch the menu once Finish has returned.
  Mutex hook_mu_;
  bool hook_closed_ GUARDED_BY(hook_mu_) = false;
};

}  // namespace mirakon::app
