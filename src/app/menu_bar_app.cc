/*
 * Binds one connection to the tray menu, its actions, an optional report delivery and an optional
 * wake check. Because of member order, actions_ is built before menu_, whose options take
 * actions_'s bindings. delivery_ exists only with a reporter, and wake_ only with network events.
 * Start installs the state hook and starts the optional parts. Quit stops the watching, blocks
 * further starts, stops the core and ends the loop. Finish runs once, and after it returns no hook
 * call or task touches the menu.
 */
#include "app/menu_bar_app.h"

#include <utility>

namespace mirakon::app {

MenuBarApp::MenuBarApp(platform::TrayController& tray, MenuBarAppOptions options)
    : tray_(tray),
      options_(std::move(options)),
      connection_(*options_.connection),
      actions_(MenuActionsOptions{
          .connection = options_.connection,
          .desktop = options_.desktop,
          .settings = options_.settings,
          .clock = options_.clock,
          .data_dir = options_.data_dir,
          .login_entry = options_.login_entry,
      }),
      menu_(tray, MenuOptions()) {
  actions_.SetMenu(&menu_);
  if (options_.reporter != nullptr) delivery_.emplace(*options_.reporter);
  if (platform::NetworkEvents* events = options_.network_events; events != nullptr) {
    // The callbacks capture this, while events is captured by value as a pointer that outlives the
    // app.
    wake_.emplace(WakeCheckOptions{
        .clock = options_.clock,
        .state = [this] { return connection_.State(); },
        .has_default_route = [events] { return events->HasDefaultRoute(); },
        .check = [this] { return connection_.CheckNow(); },
        .reconnect = [this] { actions_.Reconnect(); },
    });
  }
}

MenuBarApp::~MenuBarApp() { Finish(); }

TrayMenu::Options MenuBarApp::MenuOptions() {
  // Copied once, so both check marks come from the same snapshot.
  const Settings settings = options_.settings->Get();
  TrayMenu::Options o;
  o.global_mode = settings.mode == "global";
  o.error_reporting = settings.error_reporting;
  o.start_at_login = actions_.StartsAtLogin();
  o.actions = actions_.Bind();
  // Set after Bind, which leaves quit empty.
  o.actions.quit = [this] { Quit(); };
  return o;
}

void MenuBarApp::OnState(runner::State state, const std::string& text) {
  // Asked before the lock: the connection takes its own.
  std::string line = connection_.StatusText(state, text);
  MutexLock lock(hook_mu_);
  // The lock is held through ShowState, so Finish's own lock waits out a call in progress. Once
  // hook_closed_ is set, later calls drop their update.
  if (hook_closed_) return;
  // Only queues the changes for the UI thread.
  menu_.ShowState(state, std::move(line));
}

void MenuBarApp::Start() {
  if (delivery_) delivery_->Start();
  connection_.SetOnState(
      [this](runner::State state, const std::string& text) { OnState(state, text); });
  if (wake_) {
    wake_->Start();
    // The wake check is started before the event source, so no event reaches it earlier.
    options_.network_events->Start([this](platform::NetworkEvent e) { wake_->OnEvent(e); });
  }
  menu_.ShowAtStart(connection_.LoadProfile().has_value());
  if (options_.connect_at_start) actions_.StartConnect();
}

void MenuBarApp::Quit() {
  // Before the core's stop: a check under way then ends with it, and no
  // reconnect follows.
  StopWatchingNetwork();
  // A reconnection between its stop and its start must not bring the core
  // back after this stop.
  actions_.StopStarting();
  connection_.Stop();
  if (delivery_) delivery_->Raise();
  tray_.Hide();
  tray_.Quit();
}

void MenuBarApp::Finish() {
  // Makes the destructor's call a no-op after an explicit Finish.
  if (finished_) return;
  finished_ = true;
  connection_.SetOnState({});
  {
    MutexLock lock(hook_mu_);
    hook_closed_ = true;
  }
  StopWatchingNetwork();
  // Actions are joined before wake_ is joined, and report delivery is stopped last.
  actions_.Shutdown();
  if (wake_) wake_->Join();
  if (delivery_) delivery_->Stop();
}

void MenuBarApp::StopWatchingNetwork() {
  // Called from both Quit and Finish; without wake_ there is nothing to stop.
  if (!wake_) return;
  options_.network_events->Stop();
  wake_->Close();
}

}  // namespace mirakon::app
