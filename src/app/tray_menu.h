// Thread safety: construct and call ShowAtStart on the main thread before
// the event loop runs; SetStatusLine, ShowState, ShowMode,
// ShowErrorReporting and ShowStartAtLogin from any thread (the tray
// controller brings every change onto the UI thread in call order).
//
// The tray's menu and the display at start. The menu is built once and
// never rebuilt; seven items change later (the status line, the connect
// item, the two routing modes, the error-report switch, the network
// repair (usable only while stopped) and start at login), and their ids
// are kept here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/tray.h"
#include "platform/tray_controller.h"
#include "runner/state.h"

namespace mirakon::app {

inline constexpr std::string_view kStatusNotConnected = "○ 未连接";
inline constexpr std::string_view kStatusNotConfigured = "○ 未配置：请先粘贴连接链接";

// The app's name and " · " followed by the status line without its leading run of
// "●", "▲", "○" and spaces (later ones stay).
std::string TooltipFor(std::string_view status_line);

// What the items do when clicked, on the UI thread. An empty action makes
// its item do nothing.
struct TrayMenuActions {
  std::function<void()> connect;
  std::function<void()> check_network;
  std::function<void()> smart_mode;
  std::function<void()> global_mode;
  std::function<void()> bypass_list;
  std::function<void()> route_report;
  std::function<void()> paste_link;
  std::function<void()> open_data_folder;
  std::function<void()> open_core_log;
  std::function<void()> error_reports;
  std::function<void()> about;
  std::function<void()> start_at_login;
  std::function<void()> repair_network;
  std::function<void()> quit;
};

class TrayMenu {
 public:
  struct Options {
    bool global_mode = false;     // the stored routing mode is "global"
    bool error_reporting = true;  // reports may be sent
    bool start_at_login = false;  // the login entry exists
    TrayMenuActions actions;
  };

  // Builds the menu; nothing reaches the tray before ShowAtStart.
  TrayMenu(platform::TrayController& tray, Options options);

  // The idle icon as a template image, the tooltip, the application name,
  // the menu, then the item is shown. Without a usable stored profile the
  // status line says so.
  void ShowAtStart(bool configured);

  void SetStatusLine(std::string line);

  // One state report: `status_line` as the status line and, without its
  // marks, in the tooltip; the green icon only in kConnected, the grey one
  // otherwise, both as plain images from now on; the connect item reads
  // "连接" when stopped and "断开连接" in every other state; the network
  // repair is enabled only when stopped.
  void ShowState(runner::State state, std::string status_line);

  // Moves the routing-mode check mark: on the all-through-VPN item when
  // `global`, on the split-routing item otherwise.
  void ShowMode(bool global);
  void ShowErrorReporting(bool on);
  void ShowStartAtLogin(bool on);

  platform::MenuItemId status_item() const { return status_item_; }
  platform::MenuItemId connect_item() const { return connect_item_; }
  platform::MenuItemId smart_item() const { return smart_item_; }
  platform::MenuItemId global_item() const { return global_item_; }
  platform::MenuItemId report_item() const { return report_item_; }
  platform::MenuItemId login_item() const { return login_item_; }
  platform::MenuItemId repair_item() const { return repair_item_; }

 private:
  platform::TrayController& tray_;
  platform::Menu menu_;  // handed to the tray by ShowAtStart
  platform::MenuItemId status_item_ = platform::kNoItem;
  platform::MenuItemId connect_item_ = platform::kNoItem;
  platform::MenuItemId smart_item_ = platform::kNoItem;
  platform::MenuItemId global_item_ = platform::kNoItem;
  platform::MenuItemId report_item_ = platform::kNoItem;
  platform::MenuItemId login_item_ = platform::kNoItem;
  platform::MenuItemId repair_item_ = platform::kNoItem;
};

}  // namespace mirakon::app
