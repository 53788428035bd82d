/*
 * Drives TrayMenu against a recording tray backend and checks the menu it builds, the tooltip and
 * icon, the action behind each item and the updates after state, mode and switch changes, then
 * decodes the two icon PNGs to check their pixels. Menu updates are posted to the tray, so every
 * step runs the posted work before reading the backend. A MenuItemId that TrayMenu hands out is
 * used as an index into the backend's item list. The small PNG decoder walks the chunks, inflates
 * the image data with zlib and undoes the per-row filters.
 */
#include "app/tray_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "app/tray_icons.h"
#include "fakes/fake_tray_backend.h"

namespace mirakon::app {
namespace {

using fakes::FakeTrayBackend;
using platform::kTopLevel;
using platform::MenuItemKind;

// A controller over a recording tray.
struct FakeTray {
  // The controller takes ownership of the backend; the raw pointer stays valid for inspection only
  // while tray_ lives.
  FakeTray() {
    auto backend = std::make_unique<FakeTrayBackend>();
    fake_ = backend.get();
    tray_ = std::make_unique<platform::TrayController>(std::move(backend));
  }

  // Shows the menu and returns it as "indent kind label [x] (disabled)" lines.
  std::vector<std::string> Shown(TrayMenu::Options options, bool configured) {
    TrayMenu menu(*tray_, std::move(options));
    menu.ShowAtStart(configured);
    fake_->RunPosted();
    std::vector<std::string> lines;
    for (const auto& item : fake_->items()) {
      // Only one level of nesting is shown: submenu children get two spaces, whatever their depth.
      std::string line = item.parent == kTopLevel ? "" : "  ";
      switch (item.kind) {
        case MenuItemKind::kSeparator:
          line += "---";
          break;
        case MenuItemKind::kSubmenu:
          line += item.label + " >";
          break;
        case MenuItemKind::kNormal:
          line += item.label;
          break;
        case MenuItemKind::kCheckbox:
          line += std::string(item.checked ? "[x] " : "[ ] ") + item.label;
          break;
      }
      if (item.disabled) line += " (disabled)";
      lines.push_back(line);
    }
    return lines;
  }

  FakeTrayBackend* fake_;
  std::unique_ptr<platform::TrayController> tray_;
};

class TrayMenuTest : public ::testing::Test, protected FakeTray {};

// TooltipFor removes spaces and the three status marks from the front only, in any mix, and stops
// at the first other character, so " ○● ▲  x ● y" keeps "x ● y"; the prefix is added even when
// nothing is left.
TEST(TooltipForTest, DropsTheLeadingMarksOnly) {
  struct Case {
    const char* name;
    const char* line;
    const char* tooltip;
  };
  const Case kCases[] = {
      {"connected", "● 已连接 · 智能分流 · 延迟 85 ms",
       "SorellVPN · 已连接 · 智能分流 · 延迟 85 ms"},
      {"degraded", "▲ 连接异常：国外网站打不开", "SorellVPN · 连接异常：国外网站打不开"},
      {"not connected", "○ 未连接", "SorellVPN · 未连接"},
      {"no mark", "正在检测", "SorellVPN · 正在检测"},
      {"marks in any order and number", " ○● ▲  x ● y", "SorellVPN · x ● y"},
      {"only marks", "● ", "SorellVPN · "},
      {"empty", "", "SorellVPN · "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TooltipFor(c.line), c.tooltip);
  }
}

// Unconfigured start gives 21 items: a disabled status line asking for a link, smart mode and
// error reporting checked by default, and start-at-login unchecked.
TEST_F(TrayMenuTest, FirstStartWithoutProfile) {
  EXPECT_THAT(
      Shown({}, /*configured=*/false),
      ::testing::ElementsAre("○ 未配置：请先粘贴连接链接 (disabled)", "---", "连接", "立即检测网络",
                             "---", "分流模式 >", "  [x] 智能分流（推荐）：国内直连，国外走 VPN",
                             "  [ ] 全部走 VPN（国内网站也经美国，较慢）", "不走 VPN 的程序…",
                             "查看各网站走向", "---", "从剪贴板粘贴连接链接", "更多 >",
                             "  打开数据文件夹", "  打开内核日志", "  [x] 发送错误报告（匿名）",
                             "  关于 SorellVPN", "  修复网络", "  [ ] 登录时启动并连接", "---", "退出"));
  EXPECT_EQ(fake_->tooltip(), "SorellVPN · 未连接");
  EXPECT_EQ(fake_->app_name(), "SorellVPN");
  EXPECT_TRUE(fake_->visible());
  EXPECT_TRUE(fake_->icon_is_template());
  // At start the tray shows the idle image in template form, so the desktop may recolour it.
  auto idle = IconIdle();
  EXPECT_EQ(fake_->icon(), std::vector<unsigned char>(idle.begin(), idle.end()));
  // Everything is in place before the item appears.
  EXPECT_EQ(fake_->log().back(), "show");
}

TEST_F(TrayMenuTest, MarksFollowTheSettings) {
  struct Case {
    const char* name;
    bool global;
    bool reporting;
    bool login;
    const char* smart;
    const char* global_line;
    const char* report;
    const char* login_line;
  };
  const Case kCases[] = {
      {"defaults", false, true, false, "  [x] 智能分流（推荐）：国内直连，国外走 VPN",
       "  [ ] 全部走 VPN（国内网站也经美国，较慢）", "  [x] 发送错误报告（匿名）",
       "  [ ] 登录时启动并连接"},
      {"global, no reports, starts at login", true, false, true,
       "  [ ] 智能分流（推荐）：国内直连，国外走 VPN", "  [x] 全部走 VPN（国内网站也经美国，较慢）",
       "  [ ] 发送错误报告（匿名）", "  [x] 登录时启动并连接"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeTray fresh;
    TrayMenu::Options options;
    options.global_mode = c.global;
    options.error_reporting = c.reporting;
    options.start_at_login = c.login;
    auto lines = fresh.Shown(std::move(options), /*configured=*/true);
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "○ 未连接 (disabled)");
    EXPECT_EQ(lines[6], c.smart);
    EXPECT_EQ(lines[7], c.global_line);
    EXPECT_EQ(lines[15], c.report);
    EXPECT_EQ(lines[18], c.login_line);
  }
}

// The getters hand back the ids of the items that later calls update, and SetStatusLine replaces
// the status label in place.
TEST_F(TrayMenuTest, RemembersTheItemsThatChangeLater) {
  TrayMenu menu(*tray_, {});
  menu.ShowAtStart(true);
  fake_->RunPosted();
  auto label = [&](platform::MenuItemId id) {
    return fake_->items().at(static_cast<size_t>(id)).label;
  };
  EXPECT_EQ(label(menu.status_item()), "○ 未连接");
  EXPECT_EQ(label(menu.connect_item()), "连接");
  EXPECT_EQ(label(menu.smart_item()), "智能分流（推荐）：国内直连，国外走 VPN");
  EXPECT_EQ(label(menu.global_item()), "全部走 VPN（国内网站也经美国，较慢）");
  EXPECT_EQ(label(menu.report_item()), "发送错误报告（匿名）");
  EXPECT_EQ(label(menu.login_item()), "登录时启动并连接");

  menu.SetStatusLine("○ 正在连接…");
  fake_->RunPosted();
  EXPECT_EQ(label(menu.status_item()), "○ 正在连接…");
}

// Each action closure records its name, so a click that runs a wrong action or two actions shows
// up as a wrong list.
TEST_F(TrayMenuTest, EachItemRunsItsOwnAction) {
  std::vector<std::string> ran;
  auto record = [&ran](const char* what) { return [&ran, what] { ran.push_back(what); }; };
  TrayMenu::Options options;
  TrayMenuActions& a = options.actions;
  a.connect = record("connect");
  a.check_network = record("check");
  a.smart_mode = record("smart");
  a.global_mode = record("global");
  a.bypass_list = record("bypass");
  a.route_report = record("routes");
  a.paste_link = record("paste");
  a.open_data_folder = record("data");
  a.open_core_log = record("log");
  a.error_reports = record("reports");
  a.about = record("about");
  a.repair_network = record("repair");
  a.start_at_login = record("login");
  a.quit = record("quit");
  TrayMenu menu(*tray_, std::move(options));
  menu.ShowAtStart(true);
  fake_->RunPosted();

  struct Case {
    const char* label;
    const char* action;  // nullptr: the click does nothing
  };
  const Case kCases[] = {
      {"○ 未连接", nullptr},
      {"连接", "connect"},
      {"立即检测网络", "check"},
      {"分流模式", nullptr},
      {"智能分流（推荐）：国内直连，国外走 VPN", "smart"},
      {"全部走 VPN（国内网站也经美国，较慢）", "global"},
      {"不走 VPN 的程序…", "bypass"},
      {"查看各网站走向", "routes"},
      {"从剪贴板粘贴连接链接", "paste"},
      {"打开数据文件夹", "data"},
      {"打开内核日志", "log"},
      {"发送错误报告（匿名）", "reports"},
      {"关于 SorellVPN", "about"},
      {"修复网络", "repair"},
      {"登录时启动并连接", "login"},
      {"退出", "quit"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    ran.clear();
    auto id = fake_->Find(c.label);
    ASSERT_NE(id, platform::kNoItem);
    // No posted work is run here, yet the action is already recorded: it runs inside Click.
    fake_->Click(id);
    if (c.action) {
      EXPECT_THAT(ran, ::testing::ElementsAre(c.action));
    } else {
      EXPECT_THAT(ran, ::testing::IsEmpty());
    }
  }
}

// Copies a span into a vector so it compares directly with the backend's stored icon bytes.
std::vector<unsigned char> Bytes(std::span<const unsigned char> s) { return {s.begin(), s.end()}; }

// The cases run in order on one menu, so each starts from the state the previous case left. The
// icon is green only for kConnected, even with an unmarked line; the connect item already offers
// disconnect while starting, and repair is enabled only when stopped.
TEST_F(TrayMenuTest, EachStateReportSetsLineTooltipIconAndConnectItem) {
  using runner::State;
  struct Case {
    const char* name;
    State state;
    const char* line;
    const char* tooltip;
    bool green;
    const char* connect;
    bool repair;  // the network repair is enabled
  };
  const Case kCases[] = {
      {"connected", State::kConnected, "● 已连接 · 智能分流 · 延迟 85 ms",
       "SorellVPN · 已连接 · 智能分流 · 延迟 85 ms", true, "断开连接", false},
      {"degraded is grey", State::kDegraded, "▲ 连接异常：国外网站打不开",
       "SorellVPN · 连接异常：国外网站打不开", false, "断开连接", false},
      {"starting already offers disconnect", State::kStarting, "○ 正在连接…",
       "SorellVPN · 正在连接…", false, "断开连接", false},
      {"stopped", State::kStopped, "○ 未连接", "SorellVPN · 未连接", false, "连接", true},
      {"connected with an unmarked line", State::kConnected, "已连接", "SorellVPN · 已连接", true,
       "断开连接", false},
      {"stopped again", State::kStopped, "○ 未连接", "SorellVPN · 未连接", false, "连接", true},
  };
  int repairs = 0;
  TrayMenu::Options options;
  options.actions.repair_network = [&repairs] { ++repairs; };
  TrayMenu menu(*tray_, std::move(options));
  menu.ShowAtStart(/*configured=*/false);
  fake_->RunPosted();
  // Right after ShowAtStart the menu counts as stopped, so repair is enabled before any state
  // report arrives.
  EXPECT_FALSE(fake_->items().at(static_cast<size_t>(menu.repair_item())).disabled) << "stopped at start";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    menu.ShowState(c.state, c.line);
    fake_->RunPosted();
    EXPECT_EQ(fake_->items().at(static_cast<size_t>(menu.status_item())).label, c.line);
    EXPECT_EQ(fake_->tooltip(), c.tooltip);
    EXPECT_EQ(fake_->icon(), Bytes(c.green ? IconConnected() : IconIdle()));
    EXPECT_FALSE(fake_->icon_is_template());
    EXPECT_EQ(fake_->items().at(static_cast<size_t>(menu.connect_item())).label, c.connect);
    EXPECT_EQ(fake_->items().at(static_cast<size_t>(menu.repair_item())).disabled, !c.repair);
    // The desktop delivers no click to a disabled item.
    repairs = 0;
    // Clicking by id bypasses the label lookup; repairs reaches 1 only when the item is enabled,
    // because the fake delivers no click to a disabled item.
    fake_->Click(menu.repair_item());
    EXPECT_EQ(repairs, c.repair ? 1 : 0);
  }
}

TEST_F(TrayMenuTest, GreyIconIsPlainOnceAStateWasReported) {
  TrayMenu menu(*tray_, {});
  menu.ShowAtStart(true);
  fake_->RunPosted();
  ASSERT_TRUE(fake_->icon_is_template());
  // The very first report keeps the grey image but drops the template form:
  // from here on the icon is drawn in its own colours.
  menu.ShowState(runner::State::kStarting, "○ 正在连接…");
  fake_->RunPosted();
  EXPECT_EQ(fake_->icon(), Bytes(IconIdle()));
  EXPECT_FALSE(fake_->icon_is_template());
  // Two reports are posted before the work runs; the image checked afterwards is the one the last
  // report sets.
  menu.ShowState(runner::State::kConnected, "● 已连接");
  menu.ShowState(runner::State::kStopped, "○ 未连接");
  fake_->RunPosted();
  EXPECT_EQ(fake_->icon(), Bytes(IconIdle()));
  EXPECT_FALSE(fake_->icon_is_template());
}

// ShowMode moves the single check between the two mode items, while the reporting and login
// switches change only through their own calls.
TEST_F(TrayMenuTest, MarksMoveBetweenModesAndFollowTheReportSwitch) {
  TrayMenu menu(*tray_, {});
  menu.ShowAtStart(true);
  fake_->RunPosted();
  auto checked = [&](platform::MenuItemId id) {
    return fake_->items().at(static_cast<size_t>(id)).checked;
  };
  menu.ShowMode(/*global=*/true);
  fake_->RunPosted();
  EXPECT_FALSE(checked(menu.smart_item()));
  EXPECT_TRUE(checked(menu.global_item()));
  menu.ShowMode(/*global=*/false);
  menu.ShowErrorReporting(false);
  menu.ShowStartAtLogin(true);
  fake_->RunPosted();
  EXPECT_TRUE(checked(menu.smart_item()));
  EXPECT_FALSE(checked(menu.global_item()));
  EXPECT_FALSE(checked(menu.report_item()));
  EXPECT_TRUE(checked(menu.login_item()));
  menu.ShowStartAtLogin(false);
  fake_->RunPosted();
  EXPECT_FALSE(checked(menu.login_item()));
}

// Decodes an 8-bit RGBA, non-interlaced PNG into rows of RGBA bytes.
struct Image {
  // Pixels are stored row by row, four bytes each; At points at a pixel's red byte, e.g. (15, 15)
  // in a 32-wide image starts at (15 * 32 + 15) * 4 = 1980.
  uint32_t width = 0, height = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* At(uint32_t x, uint32_t y) const { return &rgba[(y * width + x) * 4]; }
};

// PNG stores lengths and sizes as big-endian 32-bit numbers.
uint32_t Be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

Image DecodeRgba(std::span<const unsigned char> png) {
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Image img;
  EXPECT_TRUE(png.size() > 8 && std::equal(kSignature, kSignature + 8, png.begin()));
  std::vector<unsigned char> idat;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 + len to the
  // next one; CRCs are not checked and chunks other than IHDR and IDAT are skipped.
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t len = Be32(&png[at]);
    std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    const unsigned char* data = &png[at + 8];
    if (type == "IHDR") {
      img.width = Be32(data);
      img.height = Be32(data + 4);
      EXPECT_EQ(data[8], 8) << "bit depth";
      EXPECT_EQ(data[9], 6) << "colour type RGBA";
      EXPECT_EQ(data[12], 0) << "not interlaced";
    } else if (type == "IDAT") {
      // Image data may be split over several IDAT chunks; they form one zlib stream only when
      // joined.
      idat.insert(idat.end(), data, data + len);
    }
    at += 12 + len;
  }
  const size_t stride = size_t{img.width} * 4;
  // Each inflated row carries one filter byte before its pixels: for 32 pixels, 129 bytes a row
  // and 4128 in all.
  std::vector<unsigned char> raw((stride + 1) * img.height);
  uLongf raw_size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &raw_size, idat.data(), idat.size()), Z_OK);
  img.rgba.assign(stride * img.height, 0);
  for (size_t y = 0; y < img.height; ++y) {
    const unsigned char filter = raw[y * (stride + 1)];
    const unsigned char* in = &raw[y * (stride + 1) + 1];
    unsigned char* out = &img.rgba[y * stride];
    // The row above is taken from the already unfiltered output; on the first row it is absent, so
    // b and c read as 0.
    const unsigned char* up = y ? out - stride : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // a, b and c are the same byte of the pixel to the left, above and above-left, four bytes
      // apart; bytes with no such neighbour use 0.
      int a = i >= 4 ? out[i - 4] : 0, b = up ? up[i] : 0, c = (up && i >= 4) ? up[i - 4] : 0;
      int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      // Paeth picks whichever of a, b and c lies closest to a + b - c, preferring a, then b, on
      // ties.
      int paeth = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      // Indexed by filter type: 0 none, 1 left, 2 above, 3 average of the two, 4 Paeth.
      const int predict[] = {0, a, b, (a + b) / 2, paeth};
      EXPECT_LE(filter, 4);
      // The sum wraps modulo 256 on the narrowing cast, which is how PNG filters undo; a filter
      // byte above 4 is flagged above and treated as none.
      out[i] = static_cast<unsigned char>(in[i] + predict[filter <= 4 ? filter : 0]);
    }
  }
  return img;
}

// Each icon must be 32 by 32, fully opaque in its own colour at the centre, transparent in all
// four corners, and soft at the edge.
TEST(TrayIconsTest, TwoDiscsOfTheirColourOnTransparency) {
  struct Case {
    const char* name;
    std::span<const unsigned char> png;
    unsigned char r, g, b;
  };
  const Case kCases[] = {{"idle", IconIdle(), 149, 165, 166},
                         {"connected", IconConnected(), 46, 204, 113}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Image img = DecodeRgba(c.png);
    ASSERT_EQ(img.width, 32u);
    ASSERT_EQ(img.height, 32u);
    const unsigned char* centre = img.At(15, 15);
    EXPECT_EQ(std::vector<unsigned char>(centre, centre + 4),
              (std::vector<unsigned char>{c.r, c.g, c.b, 255}));
    // 23 pixels across, centred on (15, 15): opaque enough from 4 to 26 on
    // the middle row and column, nothing beyond.
    for (uint32_t i = 0; i < 32; ++i) {
      bool inside = i >= 4 && i <= 26;
      EXPECT_EQ(img.At(i, 15)[3] >= 128, inside) << "row, x=" << i;
      EXPECT_EQ(img.At(15, i)[3] >= 128, inside) << "column, y=" << i;
    }
    // Checks (0, 0), (0, 31), (31, 31) and (31, 0).
    for (uint32_t corner : {0u, 31u}) {
      EXPECT_EQ(img.At(corner, corner)[3], 0);
      EXPECT_EQ(img.At(corner, 31 - corner)[3], 0);
    }
    // A soft edge: some pixels are partly covered.
    int partial = 0;
    for (uint32_t y = 0; y < 32; ++y) {
      // Counts pixels that are neither empty nor fully covered; the comparison adds 0 or 1 per
      // pixel.
      for (uint32_t x = 0; x < 32; ++x) partial += img.At(x, y)[3] > 0 && img.At(x, y)[3] < 255;
    }
    EXPECT_GT(partial, 20);
  }
}

}  // namespace
}  // namespace mirakon::app
