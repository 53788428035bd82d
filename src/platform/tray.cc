/*
 * Appends items to a flat menu list, rejecting parents that are not earlier submenus.
 */
#include "platform/tray.h"

#include <utility>

namespace mirakon::platform {

MenuItemId Menu::Add(MenuItem item, MenuItemId parent) {
  if (parent != kTopLevel) {
    // So a parent's id is always below its children's.
    if (parent < 0 || static_cast<size_t>(parent) >= entries_.size() ||
        entries_[static_cast<size_t>(parent)].item.kind != MenuItemKind::kSubmenu) {
      return kNoItem;
    }
  }
  entries_.push_back({std::move(item), parent});
  return static_cast<MenuItemId>(entries_.size() - 1);
}

}  // namespace mirakon::platform
