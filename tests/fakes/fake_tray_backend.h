// Thread safety: Post and Quit from any thread; the rest on the thread that
// plays the UI thread (the one calling RunPosted or Run).
//
// A tray that keeps what it is told, like a desktop would: the icon, the
// tooltip, the menu's items with their labels and marks, whether it is
// shown. Posted functions wait until the test runs them, or until Run does.
// Every call is also written to a log, in order, so tests can see exactly
// which calls reached the toolkit.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/tray.h"

namespace mirakon::fakes {

class FakeTrayBackend final : public platform::TrayBackend {
 public:
  struct Item {
    platform::MenuItemKind kind;
    std::string label;
    bool checked;
    bool disabled;
    platform::MenuItemId parent;
    std::function<void()> on_click;
  };

  void Post(std::function<void()> fn) override EXCLUDES(mu_);
  void SetIcon(std::span<const unsigned char> png, bool as_template) override;
  void SetTooltip(const std::string& text) override;
  void SetAppName(const std::string& name) override;
  void AttachMenu(const platform::Menu& menu) override;
  void SetItemLabel(platform::MenuItemId id, const std::string& label) override;
  void SetItemChecked(platform::MenuItemId id, bool checked) override;
  void SetItemDisabled(platform::MenuItemId id, bool disabled) override;
  void Show() override;
  void Hide() override;
  // Runs posted functions as they come until Quit.
  Status Run() override EXCLUDES(mu_);
  void Quit() override EXCLUDES(mu_);

  // Runs what was posted so far, and what that posts in turn. Returns how
  // many functions ran.
  int RunPosted() EXCLUDES(mu_);
  int posts() const EXCLUDES(mu_);
  bool quit_requested() const EXCLUDES(mu_);

  // A click as the desktop delivers it: nothing for a disabled item, a
  // separator or a submenu; otherwise the item's action, if it has one.
  void Click(platform::MenuItemId id);
  // The id of the first item with this label, or kNoItem.
  platform::MenuItemId Find(const std::string& label) const;

  std::vector<std::string> log() const EXCLUDES(mu_);
  const std::vector<Item>& items() const { return items_; }
  const std::vector<unsigned char>& icon() const { return icon_; }
  bool icon_is_template() const { return icon_template_; }
  const std::string& tooltip() const { return tooltip_; }
  const std::string& app_name() const { return app_name_; }
  bool visible() const { return visible_; }

 private:
  void Log(std::string line) EXCLUDES(mu_);

  mutable Mutex mu_;
  CondVar cv_;
  std::deque<std::function<void()>> posted_ GUARDED_BY(mu_);
  int posts_ GUARDED_BY(mu_) = 0;
  bool quit_ GUARDED_BY(mu_) = false;
  std::vector<std::string> log_ GUARDED_BY(mu_);
  std::vector<Item> items_;
  std::vector<unsigned char> icon_;
  bool icon_template_ = false;
  std::string tooltip_;
  std::string app_name_;
  bool visible_ = false;
};

}  // namespace mirakon::fakes
