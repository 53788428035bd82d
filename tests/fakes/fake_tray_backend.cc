/*
 * Plays a desktop tray that stores every setting it receives and appends one line per call to a
 * log kept under mu_. Posted functions wait in posted_ and run only when the test calls RunPosted
 * or while Run loops. Each posted function runs with the lock released, so it may post more. Menu
 * state lives in items_, is rebuilt by AttachMenu and indexed by MenuItemId, and is touched
 * without the lock, on the UI thread only.
 */
#include "fakes/fake_tray_backend.h"

#include <utility>

namespace mirakon::fakes {

using platform::MenuItemId;
using platform::MenuItemKind;

void FakeTrayBackend::Post(std::function<void()> fn) {
  MutexLock lock(mu_);
  posted_.push_back(std::move(fn));
  ++posts_;
  cv_.NotifyAll();
}

int FakeTrayBackend::posts() const {
  MutexLock lock(mu_);
  return posts_;
}

// Functions posted by a running function join the same queue and run in this call, so it returns
// only once the queue is empty. For example, one function that posts two more gives 3.
int FakeTrayBackend::RunPosted() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      MutexLock lock(mu_);
      if (posted_.empty()) return ran;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++ran;
  }
}

Status FakeTrayBackend::Run() {
  for (;;) {
    std::function<void()> fn;
    {
      MutexLock lock(mu_);
      while (posted_.empty() && !quit_) cv_.Wait(mu_);
      // Quit wins over queued work: functions still queued when quit_ is set never run.
      if (quit_) return OkStatus();
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
}

void FakeTrayBackend::Quit() {
  MutexLock lock(mu_);
  quit_ = true;
  cv_.NotifyAll();
  log_.push_back("quit");
}

void FakeTrayBackend::Log(std::string line) {
  MutexLock lock(mu_);
  log_.push_back(std::move(line));
}

std::vector<std::string> FakeTrayBackend::log() const {
  MutexLock lock(mu_);
  return log_;
}

bool FakeTrayBackend::quit_requested() const {
  MutexLock lock(mu_);
  return quit_;
}

void FakeTrayBackend::SetIcon(std::span<const unsigned char> png, bool as_template) {
  icon_.assign(png.begin(), png.end());
  icon_template_ = as_template;
  Log(std::string("icon ") + (as_template ? "template " : "plain ") + std::to_string(png.size()));
}

void FakeTrayBackend::SetTooltip(const std::string& text) {
  tooltip_ = text;
  Log("tooltip " + text);
}

void FakeTrayBackend::SetAppName(const std::string& name) {
  app_name_ = name;
  Log("name " + name);
}

void FakeTrayBackend::AttachMenu(const platform::Menu& menu) {
  // Items are stored in the order of menu.entries(), so an item's MenuItemId is its position. A
  // later AttachMenu replaces all of them.
  items_.clear();
  for (const auto& e : menu.entries()) {
    items_.push_back(
        {e.item.kind, e.item.label, e.item.checked, e.item.disabled, e.parent, e.item.on_click});
  }
  Log("attach " + std::to_string(items_.size()));
}

void FakeTrayBackend::SetItemLabel(MenuItemId id, const std::string& label) {
  // at() throws std::out_of_range for an id outside the attached menu.
  items_.at(static_cast<size_t>(id)).label = label;
  Log("label " + std::to_string(id) + " " + label);
}

void FakeTrayBackend::SetItemChecked(MenuItemId id, bool checked) {
  items_.at(static_cast<size_t>(id)).checked = checked;
  Log("checked " + std::to_string(id) + " " + (checked ? "1" : "0"));
}

void FakeTrayBackend::SetItemDisabled(MenuItemId id, bool disabled) {
  items_.at(static_cast<size_t>(id)).disabled = disabled;
  Log("disabled " + std::to_string(id) + " " + (disabled ? "1" : "0"));
}

void FakeTrayBackend::Show() {
  visible_ = true;
  Log("show");
}

void FakeTrayBackend::Hide() {
  visible_ = false;
  Log("hide");
}

void FakeTrayBackend::Click(MenuItemId id) {
  // Out-of-range ids, negative ones included, are ignored like a click that hits nothing.
  if (id < 0 || static_cast<size_t>(id) >= items_.size()) return;
  const Item& item = items_[static_cast<size_t>(id)];
  if (item.disabled || item.kind == MenuItemKind::kSeparator ||
      item.kind == MenuItemKind::kSubmenu || !item.on_click) {
    return;
  }
  auto on_click = item.on_click;  // the action may change the items
  on_click();
}

MenuItemId FakeTrayBackend::Find(const std::string& label) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    // Separators are skipped even when their label matches, and among duplicate labels the lowest
    // id wins.
    if (items_[i].kind != MenuItemKind::kSeparator && items_[i].label == label) {
      return static_cast<MenuItemId>(i);
    }
  }
  return platform::kNoItem;
}

}  // namespace mirakon::fakes
