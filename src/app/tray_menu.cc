/*
 * Builds the tray menu once from small item makers, keeping the ids of the items that change
 * later. ShowAtStart sets the idle icon, the tooltip and the name, then moves menu_ into the tray,
 * so menu_ is not used afterwards. Every later update goes through the tray controller by stored
 * id, never by rebuilding. TooltipFor puts the app name and a separator before a status line whose
 * leading marks have been removed, and ShowState uses the same text for the label and the tooltip.
 */
#include "app/tray_menu.h"

#include <utility>

#include "app/product.h"
#include "app/tray_icons.h"

namespace mirakon::app {
namespace {

using platform::MenuItem;
using platform::MenuItemKind;

constexpr std::string_view kTooltipSeparator = " · ";

// The item fields go in this order: kind, label, checked, disabled, action. Normal items start
// enabled and unchecked.
MenuItem Normal(std::string label, std::function<void()> on_click) {
  return {MenuItemKind::kNormal, std::move(label), false, false, std::move(on_click)};
}

MenuItem Checkbox(std::string label, bool checked, std::function<void()> on_click) {
  return {MenuItemKind::kCheckbox, std::move(label), checked, false, std::move(on_click)};
}

MenuItem Submenu(std::string label) {
  // A submenu has no action of its own; its children are added with its id as parent.
  return {MenuItemKind::kSubmenu, std::move(label), false, false, {}};
}

MenuItem Separator() { return {MenuItemKind::kSeparator, "", false, false, {}}; }

}  // namespace

std::string TooltipFor(std::string_view status_line) {
  // Each pass tries every mark once, and passes repeat until none leads. For example, "● ▲ x"
  // loses "●", " ", "▲" and " ", leaving "x".
  static constexpr std::string_view kMarks[] = {"●", "▲", "○", " "};
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view mark : kMarks) {
      if (status_line.starts_with(mark)) {
        status_line.remove_prefix(mark.size());
        stripped = true;
      }
    }
  }
  std::string tooltip(kAppName);
  tooltip += kTooltipSeparator;
  tooltip += status_line;
  return tooltip;
}

TrayMenu::TrayMenu(platform::TrayController& tray, Options options) : tray_(tray) {
  TrayMenuActions& a = options.actions;
  // The status line is disabled, so it only shows text and cannot be clicked.
  MenuItem status = Normal(std::string(kStatusNotConnected), {});
  status.disabled = true;
  status_item_ = menu_.Add(std::move(status));
  menu_.Add(Separator());
  connect_item_ = menu_.Add(Normal("连接", std::move(a.connect)));
  menu_.Add(Normal("立即检测网络", std::move(a.check_network)));
  menu_.Add(Separator());
  auto mode = menu_.Add(Submenu("分流模式"));
  // Exactly one of the two mode items starts checked, decided by options.global_mode.
  smart_item_ = menu_.Add(Checkbox("智能分流（推荐）：国内直连，国外走 VPN", !options.global_mode,
                                   std::move(a.smart_mode)),
                          mode);
  global_item_ = menu_.Add(Checkbox("全部走 VPN（国内网站也经美国，较慢）", options.global_mode,
                                    std::move(a.global_mode)),
                           mode);
  menu_.Add(Normal("不走 VPN 的程序…", std::move(a.bypass_list)));
  menu_.Add(Normal("查看各网站走向", std::move(a.route_report)));
  menu_.Add(Separator());
  menu_.Add(Normal("从剪贴板粘贴连接链接", std::move(a.paste_link)));
  auto more = menu_.Add(Submenu("更多"));
  menu_.Add(Normal("打开数据文件夹", std::move(a.open_data_folder)), more);
  menu_.Add(Normal("打开内核日志", std::move(a.open_core_log)), more);
  report_item_ = menu_.Add(
      Checkbox("发送错误报告（匿名）", options.error_reporting, std::move(a.error_reports)), more);
  menu_.Add(Normal("关于 SorellVPN", std::move(a.about)), more);
  // Enabled from the start: the first state report is "stopped" or comes
  // with a connection that disables it.
  repair_item_ = menu_.Add(Normal("修复网络", std::move(a.repair_network)), more);
  login_item_ = menu_.Add(
      Checkbox("登录时启动并连接", options.start_at_login, std::move(a.start_at_login)), more);
  menu_.Add(Separator());
  menu_.Add(Normal("退出", std::move(a.quit)));
}

void TrayMenu::ShowAtStart(bool configured) {
  // The icon is a template image only at start; ShowState switches to plain images.
  tray_.SetIcon(IconIdle(), /*as_template=*/true);
  tray_.SetTooltip(TooltipFor(kStatusNotConnected));
  tray_.SetAppName(std::string(kAppName));
  tray_.AttachMenu(std::move(menu_));
  // Only the label changes, so the tooltip still shows the not-connected text.
  if (!configured) SetStatusLine(std::string(kStatusNotConfigured));
  tray_.Show();
}

void TrayMenu::SetStatusLine(std::string line) { tray_.SetLabel(status_item_, std::move(line)); }

void TrayMenu::ShowState(runner::State state, std::string status_line) {
  // The tooltip is computed before status_line is moved into SetStatusLine, which leaves the
  // string moved-from.
  std::string tooltip = TooltipFor(status_line);
  SetStatusLine(std::move(status_line));
  tray_.SetTooltip(std::move(tooltip));
  const bool connected = state == runner::State::kConnected;
  tray_.SetIcon(connected ? IconConnected() : IconIdle(), /*as_template=*/false);
  tray_.SetLabel(connect_item_, state == runner::State::kStopped ? "连接" : "断开连接");
  // Repairing undoes what only a launch that is gone may leave behind.
  tray_.SetDisabled(repair_item_, state != runner::State::kStopped);
}

void TrayMenu::ShowMode(bool global) {
  // Both items are set on each call, so the pair never shows both ticked or neither.
  tray_.SetChecked(smart_item_, !global);
  tray_.SetChecked(global_item_, global);
}

void TrayMenu::ShowErrorReporting(bool on) { tray_.SetChecked(report_item_, on); }

void TrayMenu::ShowStartAtLogin(bool on) { tray_.SetChecked(login_item_, on); }

}  // namespace mirakon::app
