/*
 * Records each requested tray change under mu_, drops one equal to the last request, and queues a
 * closure that replays it on the backend. At most one Drain is posted at a time; it takes the
 * whole queue and applies it in order on the UI thread. Item setters consult items_, a copy of the
 * attached menu's state, so they do nothing before AttachMenu. Quit uses the same queue, so
 * earlier changes reach the backend first.
 */
#include "platform/tray_controller.h"

#include <algorithm>
#include <utility>

namespace mirakon::platform {

TrayController::TrayController(std::unique_ptr<TrayBackend> backend)
    : backend_(std::move(backend)) {}

bool TrayController::EnqueueLocked(Op op) {
  pending_.push_back(std::move(op));
  // A drain already posted but not yet started will pick this op up, so three setters in a row
  // post only one drain.
  if (drain_posted_) return false;
  drain_posted_ = true;
  return true;
}

void TrayController::PostDrain() {
  backend_->Post([this] { Drain(); });
}

void TrayController::Drain() {
  std::vector<Op> ops;
  {
    MutexLock lock(mu_);
    ops.swap(pending_);
    // Cleared under the same lock as the swap, so a change queued after the swap posts a fresh
    // drain instead of waiting on this one.
    drain_posted_ = false;
  }
  // Applied without the lock: a click action run by the toolkit meanwhile may
  // call back into the controller.
  for (auto& op : ops) op(*backend_);
}

TrayController::ItemState* TrayController::FindItem(MenuItemId id) {
  if (id < 0 || static_cast<size_t>(id) >= items_.size()) return nullptr;
  return &items_[static_cast<size_t>(id)];
}

void TrayController::SetIcon(std::span<const unsigned char> png, bool as_template) {
  bool post = false;
  {
    MutexLock lock(mu_);
    // An identical image with a different template flag still counts as a change and is sent.
    if (icon_ && icon_template_ == as_template &&
        std::equal(icon_->begin(), icon_->end(), png.begin(), png.end())) {
      return;
    }
    icon_.emplace(png.begin(), png.end());
    icon_template_ = as_template;
    // The op keeps its own shared copy because the caller's span may be gone by the time the drain
    // runs.
    auto bytes = std::make_shared<const std::vector<unsigned char>>(*icon_);
    post = EnqueueLocked([bytes, as_template](TrayBackend& b) { b.SetIcon(*bytes, as_template); });
  }
  if (post) PostDrain();
}

void TrayController::SetTooltip(std::string text) {
  bool post = false;
  {
    MutexLock lock(mu_);
    if (tooltip_ == text) return;
    tooltip_ = text;
    post = EnqueueLocked([text = std::move(text)](TrayBackend& b) { b.SetTooltip(text); });
  }
  if (post) PostDrain();
}

void TrayController::SetAppName(std::string name) {
  bool post = false;
  {
    MutexLock lock(mu_);
    if (app_name_ == name) return;
    app_name_ = name;
    post = EnqueueLocked([name = std::move(name)](TrayBackend& b) { b.SetAppName(name); });
  }
  if (post) PostDrain();
}

void TrayController::AttachMenu(Menu menu) {
  bool post = false;
  {
    MutexLock lock(mu_);
    // Later menus are dropped whole, so items_ keeps the first menu's ids.
    if (attached_) return;
    attached_ = true;
    for (const auto& e : menu.entries()) {
      // Items are mirrored in entry order, so an index into items_ is the same MenuItemId the
      // backend uses.
      items_.push_back({e.item.kind, e.item.label, e.item.checked, e.item.disabled});
    }
    auto shared = std::make_shared<const Menu>(std::move(menu));
    post = EnqueueLocked([shared](TrayBackend& b) { b.AttachMenu(*shared); });
  }
  if (post) PostDrain();
}

void TrayController::SetLabel(MenuItemId id, std::string label) {
  bool post = false;
  {
    MutexLock lock(mu_);
    ItemState* item = FindItem(id);
    if (!item || item->kind == MenuItemKind::kSeparator || item->label == label) return;
    item->label = label;
    post = EnqueueLocked(
        [id, label = std::move(label)](TrayBackend& b) { b.SetItemLabel(id, label); });
  }
  if (post) PostDrain();
}

void TrayController::SetChecked(MenuItemId id, bool checked) {
  bool post = false;
  {
    MutexLock lock(mu_);
    ItemState* item = FindItem(id);
    if (!item || item->kind != MenuItemKind::kCheckbox || item->checked == checked) return;
    item->checked = checked;
    post = EnqueueLocked([id, checked](TrayBackend& b) { b.SetItemChecked(id, checked); });
  }
  if (post) PostDrain();
}

void TrayController::SetDisabled(MenuItemId id, bool disabled) {
  bool post = false;
  {
    MutexLock lock(mu_);
    ItemState* item = FindItem(id);
    if (!item || item->kind == MenuItemKind::kSeparator || item->disabled == disabled) return;
    item->disabled = disabled;
    post = EnqueueLocked([id, disabled](TrayBackend& b) { b.SetItemDisabled(id, disabled); });
  }
  if (post) PostDrain();
}

void TrayController::Show() {
  bool post = false;
  {
    MutexLock lock(mu_);
    // visible_ starts unset, so the first Show or Hide always reaches the backend.
    if (visible_ == true) return;
    visible_ = true;
    post = EnqueueLocked([](TrayBackend& b) { b.Show(); });
  }
  if (post) PostDrain();
}

void TrayController::Hide() {
  bool post = false;
  {
    MutexLock lock(mu_);
    if (visible_ == false) return;
    visible_ = false;
    post = EnqueueLocked([](TrayBackend& b) { b.Hide(); });
  }
  if (post) PostDrain();
}

// Not queued: Run blocks on the calling thread, which must be the UI thread.
Status TrayController::Run() { return backend_->Run(); }

void TrayController::Quit() {
  bool post = false;
  {
    MutexLock lock(mu_);
    // There is no state check, so every Quit call is queued.
    post = EnqueueLocked([](TrayBackend& b) { b.Quit(); });
  }
  if (post) PostDrain();
}

}  // namespace mirakon::platform
