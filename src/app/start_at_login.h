// Lives on the UI thread: the item's click action runs there.
//
// The "登录时启动并连接" item under "更多": it writes or removes the login
// entry that starts the program with -connect, and its check mark says
// whether that entry exists, read anew after each click rather than
// remembered, so an entry removed by hand shows as off at the next look.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/autostart.h"
#include "platform/desktop.h"
#include "platform/host.h"

namespace mirakon::app {

// Alert text before the error when the entry cannot be written or removed.
inline constexpr std::string_view kStartAtLoginFailed = "无法更改登录时启动：";

// The host's login entry for `program` (the executable's absolute path) in
// the user's folders, named after the product.
std::unique_ptr<platform::Autostart> NewLoginEntry(std::string program,
                                                   const platform::Environment& env);

// One click: removes the entry when it exists, writes it otherwise. A
// failure is shown in an alert titled with the app's name ("无法更改登录时
// 启动：" and the error) and waits for it. Returns whether the entry exists
// afterwards.
bool ToggleStartAtLogin(platform::Autostart& entry, platform::Desktop& desktop);

}  // namespace mirakon::app
