/*
 * Checks StatusText, which turns a state, its status text, the mode and the last Health into one
 * status line, as a table of cases. The states are given as ints from 0 to 3 plus out-of-range
 * values, which read like 0. Checked leaves at at its default, since only the flags and latency
 * matter here.
 */
#include "runner/status_text.h"

#include <gtest/gtest.h>

namespace mirakon::runner {
namespace {

Health Checked(bool core, bool foreign, bool cn, int64_t latency) {
  Health h;
  h.core = core;
  h.foreign = foreign;
  h.cn = cn;
  h.latency_ms = latency;
  return h;
}

TEST(StatusTextTest, EveryRow) {
  const Health zero;
  const Health good85 = Checked(true, true, true, 85);
  struct Case {
    const char* name;
    // Cast to State in the loop, so values outside the named ones can be tried.
    int state;
    const char* text;
    const char* mode;
    Health health;
    const char* line;
  };
  // State 1 takes its wording from the text: the reconnecting text and exactly "checking" have
  // their own lines, and anything else reads as connecting. State 2 ignores the text and shows 全部走
  // VPN only for the exact mode "global". It hides latency at -1 and adds a note for a failed
  // check, such as the server note when core is false. States 3, 0 and unknown values append
  // non-empty text, and 0 and unknown values treat "disconnected" like empty.
  const Case kCases[] = {
      {"reconnecting", 1, "reconnecting (2/3)", "", zero, "○ 正在自动重连…"},
      {"checking", 1, "checking", "", zero, "○ 正在检测连通性…"},
      {"starting", 1, "starting", "", zero, "○ 正在连接…"},
      {"starting, other text", 1, "checking later", "", zero, "○ 正在连接…"},
      {"global, good, 85 ms", 2, "connected", "global", good85, "● 已连接 · 全部走 VPN · 延迟 85 ms"},
      {"smart, text ignored", 2, "whatever", "smart", good85, "● 已连接 · 智能分流 · 延迟 85 ms"},
      {"empty mode is smart", 2, "", "", good85, "● 已连接 · 智能分流 · 延迟 85 ms"},
      {"mode compares exactly", 2, "", "Global", good85, "● 已连接 · 智能分流 · 延迟 85 ms"},
      {"latency 0 is shown", 2, "", "", Checked(true, true, true, 0),
       "● 已连接 · 智能分流 · 延迟 0 ms"},
      {"latency -1 is not", 2, "", "", Checked(true, false, true, -1),
       "● 已连接 · 智能分流（国外网站打不开）"},
      {"no mainland", 2, "connected, 国内网站打不开", "", Checked(true, true, false, 30),
       "● 已连接 · 智能分流 · 延迟 30 ms（国内网站打不开）"},
      {"zero record", 2, "", "", zero, "● 已连接 · 智能分流 · 延迟 0 ms（连不上 VPN 服务器）"},
      {"degraded", 3, "国外网站打不开", "", zero, "▲ 连接异常：国外网站打不开"},
      {"degraded, empty text", 3, "", "", zero, "▲ 连接异常："},
      {"stopped, empty", 0, "", "", zero, "○ 未连接"},
      {"stopped, disconnected", 0, "disconnected", "", zero, "○ 未连接"},
      {"stopped, error", 0, "core exited: see core.log", "", zero,
       "○ 已断开：core exited: see core.log"},
      {"other value, empty", 7, "", "", zero, "○ 未连接"},
      {"other value, negative", -1, "disconnected", "", zero, "○ 未连接"},
      {"other value, text", 4, "a\nb", "", zero, "○ 已断开：a\nb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusText(static_cast<State>(c.state), c.text, c.mode, c.health), c.line);
  }
}

}  // namespace
}  // namespace mirakon::runner
