// Thread safety: any thread, except Run, which belongs to the thread that
// created the backend (the UI thread). The controller must outlive every
// thread that calls it.
//
// The application's side of the tray. Every change is recorded here and
// applied on the UI thread in the order the calls were made, whichever
// threads made them. A change that sets what is already set is dropped:
// on some desktops every toolkit call becomes a message to the panel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "platform/tray.h"

namespace mirakon::platform {

class TrayController {
 public:
  explicit TrayController(std::unique_ptr<TrayBackend> backend);
  TrayController(const TrayController&) = delete;
  TrayController& operator=(const TrayController&) = delete;

  void SetIcon(std::span<const unsigned char> png, bool as_template) EXCLUDES(mu_);
  void SetTooltip(std::string text) EXCLUDES(mu_);
  void SetAppName(std::string name) EXCLUDES(mu_);

  // Attaches the menu. Only the first call counts; item changes made before
  // it are ignored.
  void AttachMenu(Menu menu) EXCLUDES(mu_);
  // Ignored for unknown ids, for a label on a separator and for a check mark
  // on anything but a checkbox.
  void SetLabel(MenuItemId id, std::string label) EXCLUDES(mu_);
  void SetChecked(MenuItemId id, bool checked) EXCLUDES(mu_);
  void SetDisabled(MenuItemId id, bool disabled) EXCLUDES(mu_);

  void Show() EXCLUDES(mu_);
  // Hides the item and asks the desktop to remove it.
  void Hide() EXCLUDES(mu_);

  // UI thread. Runs the event loop; see TrayBackend::Run.
  Status Run();
  // Ends the event loop once the changes asked for before it are applied.
  void Quit() EXCLUDES(mu_);

 private:
  using Op = std::function<void(TrayBackend&)>;
  struct ItemState {
    MenuItemKind kind;
    std::string label;
    bool checked;
    bool disabled;
  };

  // Queues `op` behind every earlier change. Returns true when the caller
  // must post a drain (after releasing mu_); one posted drain serves every
  // change queued before it runs.
  bool EnqueueLocked(Op op) REQUIRES(mu_);
  void PostDrain();
  void Drain() EXCLUDES(mu_);
  ItemState* FindItem(MenuItemId id) REQUIRES(mu_);

  std::unique_ptr<TrayBackend> backend_;

  Mutex mu_;
  // The values as last asked for; unset until first asked for.
  std::optional<std::vector<unsigned char>> icon_ GUARDED_BY(mu_);
  bool icon_template_ GUARDED_BY(mu_) = false;
  std::optional<std::string> tooltip_ GUARDED_BY(mu_);
  std::optional<std::string> app_name_ GUARDED_BY(mu_);
  std::optional<bool> visible_ GUARDED_BY(mu_);
  bool attached_ GUARDED_BY(mu_) = false;
  std::vector<ItemState> items_ GUARDED_BY(mu_);
  // Changes not yet applied, oldest first.
  std::vector<Op> pending_ GUARDED_BY(mu_);
  bool drain_posted_ GUARDED_BY(mu_) = false;
};

}  // namespace mirakon::platform
