/*
 * Turns a runner state and the text that came with it into the menu's status line. The mode and
 * the last health result are used only for the connected line.
 */
#include "runner/status_text.h"

#include <fmt/format.h>

namespace mirakon::runner {

std::string StatusText(State state, std::string_view text, std::string_view mode,
                       const Health& health) {
  switch (state) {
    case State::kStarting:
      // Any text that begins with "reconnecting" gets the reconnect line, while "checking" must
      // match exactly.
      if (text.starts_with("reconnecting")) return "○ 正在自动重连…";
      if (text == "checking") return "○ 正在检测连通性…";
      return "○ 正在连接…";
    case State::kConnected: {
      std::string line = "● 已连接 · ";
      line += mode == "global" ? "全部走 VPN" : "智能分流";
      // A negative latency leaves the figure out; a latency of 0 is shown as "0 ms".
      if (health.latency_ms >= 0) line += fmt::format(" · 延迟 {} ms", health.latency_ms);
      if (std::string reason = health.Reason(); !reason.empty()) line += "（" + reason + "）";
      return line;
    }
    case State::kDegraded:
      return "▲ 连接异常：" + std::string(text);
    case State::kStopped:
      break;
  }
  // kStopped and any value outside the four states.
  if (text.empty() || text == "disconnected") return "○ 未连接";
  return "○ 已断开：" + std::string(text);
}

}  // namespace mirakon::runner
