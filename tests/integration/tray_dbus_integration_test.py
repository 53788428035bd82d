#!/usr/bin/python3
"""The program's tray item as a desktop panel sees it over D-Bus.

Each test starts Xvfb, a private session bus and the stand-in watcher, then
the program in menu-bar mode, and reads its StatusNotifierItem and its menu
(com.canonical.dbusmenu) the way a panel does. Menu items are found by their
labels, never by the toolkit's ids.

Environment: MIRAKON_APP, the program to test; MIRAKON_STANDIN, the
stand-in core.
"""
import json
import os
import re
import signal
import subprocess
import unittest

import dbus

from tray_harness import Harness, wait_for

APP = os.environ.get("MIRAKON_APP", "")
STANDIN = os.environ.get("MIRAKON_STANDIN", "")
WATCHER_NAME = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"

GREY = (149, 165, 166)
GREEN = (46, 204, 113)
SMART = "智能分流（推荐）：国内直连，国外走 VPN"
GLOBAL = "全部走 VPN（国内网站也经美国，较慢）"
CHECK_TIMEOUT_MS = 8000  # one check's limit: a latency is below it
NOT_CONFIGURED = "○ 未配置：请先粘贴连接链接"
LINK = ("vless://bf000d23-0752-40b4-affe-68f7707a9661@203.0.113.7:443?security=reality"
        "&sni=www.example.com&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
        "&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision&fp=chrome#test")
LINK_2 = ("vless://0b6f3c1e-8a53-4d0e-9f7a-2d4c5b6a7e80@203.0.113.8:8443?security=reality"
          "&sni=www.example.org&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
          "&sid=0a1b2c3d&type=tcp&flow=xtls-rprx-vision&fp=firefox#second")

# The menu from top to bottom: (label, kind, enabled, toggle state) with
# submenus as nested lists. None stands for a separator.
MENU = [
    ("STATUS", "normal", False, None),
    None,
    ("连接", "normal", True, None),
    ("立即检测网络", "normal", True, None),
    None,
    ("分流模式", "submenu", True, [
        ("智能分流（推荐）：国内直连，国外走 VPN", "checkbox", True, 1),
        ("全部走 VPN（国内网站也经美国，较慢）", "checkbox", True, 0),
    ]),
    ("不走 VPN 的程序…", "normal", True, None),
    ("查看各网站走向", "normal", True, None),
    None,
    ("从剪贴板粘贴连接链接", "normal", True, None),
    ("更多", "submenu", True, [
        ("打开数据文件夹", "normal", True, None),
        ("打开内核日志", "normal", True, None),
        ("发送错误报告（匿名）", "checkbox", True, 1),
        ("关于 SorellVPN", "normal", True, None),
        ("修复网络", "normal", True, None),
        ("登录时启动并连接", "checkbox", True, 0),
    ]),
    None,
    ("退出", "normal", True, None),
]


def pixel(pixmap, x, y):
    """(A, R, G, B) of one pixel of an SNI pixmap (ARGB32, network order)."""
    width, _, data = pixmap
    i = (y * int(width) + x) * 4
    return tuple(int(b) for b in data[i:i + 4])


def shape(node):
    """A dbusmenu layout node's children as in MENU (ids dropped)."""
    out = []
    for _, props, children in node[2]:
        if props.get("type") == "separator":
            out.append(None)
            continue
        enabled = bool(props.get("enabled", True))
        if props.get("children-display") == "submenu":
            out.append((str(props["label"]), "submenu", enabled, shape((0, props, children))))
        elif props.get("toggle-type") == "checkmark":
            out.append((str(props["label"]), "checkbox", enabled, int(props["toggle-state"])))
        else:
            out.append((str(props["label"]), "normal", enabled, None))
    return out


def find(node, label):
    """The id of the menu item with this label, searched depth first."""
    for item_id, props, children in node[2]:
        if props.get("label") == label:
            return int(item_id)
        found = find((item_id, props, children), label)
        if found is not None:
            return found
    return None


class TrayClient(unittest.TestCase):
    """Reads and clicks the program's tray item as a panel does."""

    def setUp(self):
        self.assertTrue(APP, "MIRAKON_APP names the program to test")
        self.h = Harness()
        self.addCleanup(self.h.close)
        self.prepare(self.h)
        self.h.start_x()
        self.bus = dbus.bus.BusConnection(self.h.start_bus())
        self.addCleanup(self.bus.close)
        self.h.start_watcher()
        self.watcher = self.bus.get_object(WATCHER_NAME, "/StatusNotifierWatcher")

    def prepare(self, harness):
        """What a scene needs before its first process starts."""

    def items(self):
        return [str(i) for i in self.watcher.Get(
            WATCHER_NAME, "RegisteredStatusNotifierItems", dbus_interface=PROPS)]

    def start(self, app=APP, *args):
        self.app = self.h.start_app(app, *args)
        items = wait_for(lambda: self.items() or self.app.poll() is not None,
                         "the program to register its tray item")
        if self.app.poll() is not None:
            self.fail(f"program ended with {self.app.returncode}: {self.h.log('app')}")
        self.assertEqual(len(items), 1, items)
        name, path = items[0].split("/", 1)
        self.item = self.bus.get_object(name, "/" + path)
        self.props = self.item.GetAll(ITEM_IFACE, dbus_interface=PROPS)
        self.menu = self.bus.get_object(name, self.props["Menu"])

    def layout(self):
        _, root = self.menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                      dbus_interface=MENU_IFACE)
        return root

    def click(self, label, wait=True):
        """Clicks an item; with wait, returns once the program has handled it
        (not for items that show an alert, which holds the click)."""
        item_id = find(self.layout(), label)
        self.assertIsNotNone(item_id, f"no menu item {label!r}")
        self.menu.Event(dbus.Int32(item_id), "clicked", dbus.Int32(0, variant_level=1),
                        dbus.UInt32(0), dbus_interface=MENU_IFACE, ignore_reply=not wait)

    def expected_menu(self, status):
        return [(status, *e[1:]) if e and e[0] == "STATUS" else e for e in MENU]

    def toggles(self):
        menu = shape(self.layout())
        return {e[0]: e[3] for e in menu[5][3] + menu[10][3] if e[1] == "checkbox"}

    def settings(self):
        path = self.h.home / ".local" / "share" / "MirakonVPN" / "settings.json"
        return json.loads(path.read_text())

    def popups(self):
        """The program's visible top-level windows of menu size (the toolkit's
        own helper windows are tiny or unmapped)."""
        out = subprocess.run(["xwininfo", "-root", "-children"], env=self.h.env,
                             capture_output=True, text=True, timeout=30, check=True).stdout
        found = []
        for wid in re.findall(r'^\s+(0x[0-9a-f]+) .*\("mirakon-vpn"', out, re.M):
            info = subprocess.run(["xwininfo", "-id", wid], env=self.h.env,
                                  capture_output=True, text=True, timeout=30).stdout
            size = re.search(r"Width: (\d+).*?Height: (\d+)", info, re.S)
            if "IsViewable" in info and size and min(int(size[1]), int(size[2])) >= 40:
                found.append(wid)
        return found


class TrayOverDBus(TrayClient):
    def test_first_start_shows_idle_item_and_not_configured_menu(self):
        self.start()
        self.assertEqual(self.props["Id"], "SorellVPN")
        self.assertEqual(self.props["Status"], "Active")
        tooltip = self.props["ToolTip"]
        self.assertEqual(str(tooltip[2]), "SorellVPN · 未连接")  # Qt's tooltip is the title

        pixmaps = [p for p in self.props["IconPixmap"] if int(p[0]) == 32 and int(p[1]) == 32]
        self.assertTrue(pixmaps, "a 32 x 32 icon among " +
                        str([(int(p[0]), int(p[1])) for p in self.props["IconPixmap"]]))
        self.assertEqual(pixel(pixmaps[0], 15, 15), (255, *GREY))
        for x, y in [(0, 0), (31, 0), (0, 31), (31, 31)]:
            with self.subTest(corner=(x, y)):
                self.assertEqual(pixel(pixmaps[0], x, y)[0], 0, "transparent")

        self.assertEqual(shape(self.layout()), self.expected_menu(NOT_CONFIGURED))

    def test_stored_profile_shows_not_connected(self):
        status, out, err = self.h.run_app(APP, "-import", LINK)
        self.assertEqual((status, out), (0, "profile imported\n"), err)
        self.start()
        self.assertEqual(shape(self.layout()), self.expected_menu("○ 未连接"))
        self.assertEqual(str(self.props["ToolTip"][2]), "SorellVPN · 未连接")

    def test_check_marks_follow_stored_settings(self):
        data = self.h.home / ".local" / "share" / "MirakonVPN"
        data.mkdir(parents=True)
        (data / "settings.json").write_text(
            '{"error_reporting": false, "install_id": "x", "mode": "global"}')
        self.start()
        menu = shape(self.layout())
        modes = dict((e[0], e[3]) for e in menu[5][3])
        self.assertEqual(modes["智能分流（推荐）：国内直连，国外走 VPN"], 0)
        self.assertEqual(modes["全部走 VPN（国内网站也经美国，较慢）"], 1)
        more = dict((e[0], e[3]) for e in menu[10][3])
        self.assertEqual(more["发送错误报告（匿名）"], 0)

    def test_status_line_click_changes_nothing(self):
        self.start()
        self.click(NOT_CONFIGURED)  # returns once the program has handled it
        self.assertIsNone(self.app.poll(), self.h.log("app"))
        self.assertEqual(shape(self.layout()), self.expected_menu(NOT_CONFIGURED))

    def test_mode_and_report_items_move_their_marks_and_save(self):
        smart, world = "智能分流（推荐）：国内直连，国外走 VPN", "全部走 VPN（国内网站也经美国，较慢）"
        reports = "发送错误报告（匿名）"
        self.start()
        self.click(world)
        wait_for(lambda: self.toggles()[world] == 1, "the mark to move to the global mode")
        self.assertEqual(self.toggles()[smart], 0)
        self.assertEqual(self.settings()["mode"], "global")
        self.click(smart)
        wait_for(lambda: self.toggles()[smart] == 1, "the mark to move back")
        self.assertEqual(self.settings()["mode"], "smart")
        self.click(reports)
        wait_for(lambda: self.toggles()[reports] == 0, "the report switch to turn off")
        self.assertIs(self.settings()["error_reporting"], False)
        self.assertIsNone(self.app.poll(), self.h.log("app"))

    def test_start_at_login_item_writes_and_removes_the_entry(self):
        login = "登录时启动并连接"
        entry = self.h.home / ".config" / "autostart" / "com.mirakon.vpn.desktop"
        self.start()
        self.click(login)
        wait_for(lambda: self.toggles()[login] == 1, "the start-at-login mark")
        self.assertIn(f'\nExec="{os.path.abspath(APP)}" -connect\n', entry.read_text())
        self.click(login)
        wait_for(lambda: self.toggles()[login] == 0, "the start-at-login mark to clear")
        self.assertFalse(entry.exists())
        self.assertIsNone(self.app.poll(), self.h.log("app"))

    def test_alerts_show_and_close(self):
        self.start()
        for label in ("关于 SorellVPN", "立即检测网络"):
            with self.subTest(label=label):
                self.click(label, wait=False)
                box = wait_for(self.popups, f"the alert of {label!r}")
                self.assertEqual(len(box), 1, box)
                subprocess.run(["xdotool", "windowfocus", "--sync", box[0], "key", "Return"], env=self.h.env,
                               timeout=30, check=True)
                wait_for(lambda: not self.popups(), "the alert to close")
                self.assertIsNone(self.app.poll(), self.h.log("app"))

    def test_activate_opens_the_same_menu(self):
        self.start()
        self.assertEqual(self.popups(), [])
        self.item.Activate(dbus.Int32(20), dbus.Int32(20), dbus_interface=ITEM_IFACE)
        wait_for(self.popups, "the menu to open on Activate")
        self.assertIsNone(self.app.poll(), self.h.log("app"))

    def test_quit_item_removes_the_item_and_exits_0(self):
        self.start()
        self.click("退出")
        wait_for(lambda: self.app.poll() is not None, "the program to exit")
        self.assertEqual(self.app.returncode, 0, self.h.log("app"))
        wait_for(lambda: not self.items(), "the item to leave the watcher")

    def test_termination_signal_ends_the_loop_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.start()
                self.app.send_signal(sig)
                wait_for(lambda: self.app.poll() is not None, "the program to exit")
                self.assertEqual(self.app.returncode, 0, self.h.log("app"))
                wait_for(lambda: not self.items(), "the item to leave the watcher")


class ConnectWithStandinCore(TrayClient):
    """A whole session with the stand-in core in the real core's place.

    The program runs from a folder of its own that holds the stand-in as
    "sing-box" and an empty "rulesets" folder; as root it starts the core
    directly. The scene has a network of its own in which the check hosts
    are served on loopback, so the checks after the start pass as they
    would on a working connection.
    """

    def setUp(self):
        self.assertTrue(STANDIN, "MIRAKON_STANDIN names the stand-in core")
        if os.geteuid() != 0:
            self.skipTest("the private network and the direct core start need root")
        super().setUp()

    def prepare(self, harness):
        harness.enter_private_network()
        harness.start_check_server()
        harness.use_fake_opener()

    def install(self):
        return self.h.install_with_core(APP, STANDIN)

    def start_imported(self, *args):
        app = self.install()
        status, out, err = self.h.run_app(app, "-import", LINK)
        self.assertEqual((status, out), (0, "profile imported\n"), err)
        self.start(app, *args)

    def status(self):
        return shape(self.layout())[0][0]

    def label(self, index):
        return shape(self.layout())[index][0]

    def icon_centre(self):
        props = self.item.GetAll(ITEM_IFACE, dbus_interface=PROPS)
        pixmaps = [p for p in props["IconPixmap"] if int(p[0]) == 32 and int(p[1]) == 32]
        self.assertTrue(pixmaps, "a 32 x 32 icon")
        return pixel(pixmaps[0], 15, 15)

    def tooltip(self):
        return str(self.item.GetAll(ITEM_IFACE, dbus_interface=PROPS)["ToolTip"][2])

    def core_pid(self):
        pid_file = self.h.tmp / "pid"
        try:
            # A core just started may not have finished writing it.
            pid = int(pid_file.read_text())
        except (FileNotFoundError, ValueError):
            return None
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return None
        return pid

    def await_status(self, pattern, what, timeout=60):
        """Waits for a status line matching `pattern`; returns the match."""
        regex = re.compile(pattern)
        return wait_for(lambda: regex.fullmatch(self.status()), what, timeout=timeout)

    def await_new_core(self, old_pid, what):
        """Waits for a running core other than `old_pid`; returns its pid."""
        def new_core():
            pid = self.core_pid()
            return pid if pid not in (None, old_pid) else None
        return wait_for(new_core, what)

    def data_dir(self):
        return self.h.home / ".local" / "share" / "MirakonVPN"

    def close_alert(self, what):
        box = wait_for(self.popups, what)
        self.assertEqual(len(box), 1, box)
        subprocess.run(["xdotool", "windowfocus", "--sync", box[0], "key", "Return"],
                       env=self.h.env, timeout=30, check=True)
        wait_for(lambda: not self.popups(), f"{what} to close")

    def test_a_session_as_a_person_uses_it(self):
        self.start_imported()
        self.assertEqual(self.status(), "○ 未连接")
        self.assertEqual(self.icon_centre(), (255, *GREY))

        # Connect: the checks pass through the core and directly.
        self.click("连接")
        smart = self.await_status(r"● 已连接 · 智能分流 · 延迟 (\d+) ms", "the connected status line")
        self.assertLess(int(smart[1]), int(CHECK_TIMEOUT_MS))
        self.assertEqual(self.label(2), "断开连接")
        self.assertEqual(self.icon_centre(), (255, *GREEN), "connected is green")
        self.assertEqual(self.tooltip(), "SorellVPN · " + smart[0].removeprefix("● "))
        checks = self.h.log("checks")
        for line in ("www.gstatic.com /generate_204 204", "cp.cloudflare.com /generate_204 204",
                     "www.baidu.com / 200"):
            self.assertIn(line, checks, "each check reached its endpoint")
        first = self.core_pid()
        self.assertIsNotNone(first)

        # Global: the marks move at once, the line follows the reconnect.
        self.click(GLOBAL)
        wait_for(lambda: self.toggles()[GLOBAL] == 1 and self.toggles()[SMART] == 0,
                 "the check mark to move to the global mode", timeout=5)
        second = self.await_new_core(first, "the reconnect to start a new core")
        self.await_status(r"● 已连接 · 全部走 VPN · 延迟 \d+ ms", "the global status line")
        self.assertEqual(self.settings()["mode"], "global")
        self.assertEqual(self.icon_centre(), (255, *GREEN))

        # Paste another link from the X clipboard: imported at once, the
        # reconnect only after the alert is closed.
        self.h.set_clipboard(LINK_2)
        self.click("从剪贴板粘贴连接链接", wait=False)
        wait_for(self.popups, "the import alert")
        stored = json.loads((self.data_dir() / "profile.json").read_text())
        self.assertEqual((stored["name"], stored["server"]), ("second", "203.0.113.8"))
        self.assertEqual(self.core_pid(), second, "no reconnect while the alert is open")
        self.close_alert("the import alert")
        self.await_new_core(second, "the reconnect after the import")
        self.await_status(r"● 已连接 · 全部走 VPN · 延迟 \d+ ms", "connected with the new profile")
        config = json.loads((self.data_dir() / "config.json").read_text())
        servers = [o.get("server") for o in config.get("outbounds", [])]
        self.assertIn("203.0.113.8", servers, "the core runs the pasted profile")

        # The route report: written, private, handed to the desktop's
        # opener, and listing the check that went through the core once the
        # route poller has seen it.
        routes = self.data_dir() / "routes.txt"

        def report_lists_the_core_check():
            self.click("查看各网站走向")
            text = routes.read_text() if routes.exists() else ""
            return text if re.search(r"^VPN\s+\d+\s+www\.gstatic\.com$", text, re.M) else None
        report = wait_for(report_lists_the_core_check, "the route report to list the core check",
                          interval=0.5)
        self.assertTrue(report.startswith("SorellVPN 连接走向（"), report)
        self.assertIn("最近检测：服务器 ✓\u3000国外(经VPN) ✓\u3000国内(直连) ✓", report)
        self.assertEqual(os.stat(routes).st_mode & 0o777, 0o600)
        opened = wait_for(self.h.opened, "the opener to be started")
        self.assertEqual(opened[-1], [str(routes).encode()])

        # Disconnect, then quit.
        last = self.core_pid()
        self.click("断开连接")
        wait_for(lambda: self.status() == "○ 未连接" and self.label(2) == "连接",
                 "the disconnected display")
        wait_for(lambda: self.core_pid() is None, "the core to end")
        self.assertEqual(self.icon_centre(), (255, *GREY), "grey again after disconnecting")
        self.click("退出")
        wait_for(lambda: self.app.poll() is not None, "the program to exit")
        self.assertEqual(self.app.returncode, 0, self.h.log("app"))
        for pid in (first, second, last):
            with self.assertRaises(ProcessLookupError):
                os.kill(pid, 0)

    def test_core_check_failing_ends_degraded_and_grey(self):
        # The server behind the core refuses: the direct checks pass, the
        # one through the core does not.
        self.h.env["MIRAKON_STANDIN_DEAD_UPSTREAM"] = "refuse"
        self.start_imported()
        self.click("连接")
        wait_for(lambda: self.label(2) == "断开连接", "the connect item to offer disconnecting")
        final = wait_for(lambda: self.status() if self.status().startswith(("●", "▲")) else None,
                         "the checks after the start", timeout=90)
        self.assertTrue(final.startswith("▲ 连接异常："), final)
        self.assertEqual(self.tooltip(), "SorellVPN · " + final.removeprefix("▲ "))
        self.assertEqual(self.icon_centre(), (255, *GREY), "degraded is grey")
        self.assertEqual(self.label(2), "断开连接")
        self.assertIsNotNone(self.core_pid())
        self.click("断开连接")
        wait_for(lambda: self.status() == "○ 未连接", "the disconnected display")
        wait_for(lambda: self.core_pid() is None, "the core to end")

    def test_quit_while_connected_stops_the_core(self):
        self.start_imported("-connect")
        pid = wait_for(self.core_pid, "-connect to start the core")
        self.click("退出")
        wait_for(lambda: self.app.poll() is not None, "the program to exit")
        self.assertEqual(self.app.returncode, 0, self.h.log("app"))
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)


class NoDesktop(unittest.TestCase):
    """Without a reachable display the program explains itself and exits 1."""

    def test_no_display(self):
        with Harness() as h:
            cases = [
                ("no display set", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"),
                ("unreachable display", {"DISPLAY": ":987"}, "could not connect to display :987"),
                ("platform named by the user", {"DISPLAY": ":987", "QT_QPA_PLATFORM": "xcb"},
                 "could not connect to display :987"),
            ]
            for name, extra, reason in cases:
                with self.subTest(name):
                    status, out, err = h.run_app(APP, env={**h.env, **extra})
                    self.assertEqual(status, 1, err)
                    self.assertEqual(out, "")
                    self.assertEqual(err, f"tray: no desktop session: {reason}\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
