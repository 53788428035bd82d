// Thread safety: Menu is a plain value, built on one thread. TrayBackend's
// Post and Quit may be called from any thread; everything else of it runs on
// the UI thread (the thread that created it and runs its event loop).
//
// The tray: one status item with an icon, a tooltip and a menu, and the
// desktop's event loop. A toolkit implements TrayBackend; the application
// talks to TrayController (tray_controller.h), which brings changes from any
// thread onto the UI thread in order.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace mirakon::platform {

enum class MenuItemKind { kNormal, kCheckbox, kSeparator, kSubmenu };

// Index of an item in its Menu, in the order the items were added.
using MenuItemId = int;
inline constexpr MenuItemId kTopLevel = -1;
inline constexpr MenuItemId kNoItem = -2;

struct MenuItem {
  MenuItemKind kind = MenuItemKind::kNormal;
  std::string label;     // unused for separators
  bool checked = false;  // checkboxes only
  bool disabled = false;
  // Runs on the UI thread, one click at a time. Empty: a click does nothing.
  // A checkbox keeps its mark on a click; the action sets it if it wants to.
  std::function<void()> on_click;
};

// A menu as a flat list; each item names the submenu it belongs to.
class Menu {
 public:
  struct Entry {
    MenuItem item;
    MenuItemId parent = kTopLevel;
  };

  // Adds `item` at the end of the top level or of the submenu `parent` and
  // returns its id. Returns kNoItem and adds nothing when `parent` is not a
  // submenu already added.
  MenuItemId Add(MenuItem item, MenuItemId parent = kTopLevel);

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// What the application needs of a desktop toolkit.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;

  // Any thread. Runs `fn` on the UI thread, after every function posted
  // before it. Functions still queued when the event loop ends never run.
  virtual void Post(std::function<void()> fn) = 0;

  // UI thread. Failures are ignored: the item simply keeps what it had.
  // `png` is an encoded PNG image. A template image is drawn from its shape
  // alone in the menu bar's text colour where the desktop knows templates
  // (macOS); elsewhere it is drawn as it is.
  virtual void SetIcon(std::span<const unsigned char> png, bool as_template) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  virtual void SetAppName(const std::string& name) = 0;
  // Builds the menu's items in order and attaches the menu; ids as in `menu`.
  virtual void AttachMenu(const Menu& menu) = 0;
  virtual void SetItemLabel(MenuItemId id, const std::string& label) = 0;
  virtual void SetItemChecked(MenuItemId id, bool checked) = 0;
  virtual void SetItemDisabled(MenuItemId id, bool disabled) = 0;
  virtual void Show() = 0;
  // Hides the item and asks the desktop to remove it.
  virtual void Hide() = 0;

  // The thread that created the backend. Runs the event loop until Quit or
  // until the process is told to stop (SIGINT, SIGTERM, SIGHUP). Returns an
  // error when the loop ends abnormally.
  virtual Status Run() = 0;
  // Any thread. Ends the event loop after the functions posted before it.
  virtual void Quit() = 0;
};

}  // namespace mirakon::platform
