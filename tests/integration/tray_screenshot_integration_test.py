#!/usr/bin/python3
"""The tray item in a real XEmbed system tray, photographed.

Starts Xvfb, a private session bus with no StatusNotifierWatcher (so the
toolkit docks into the XEmbed tray) and trayer as the tray host, then the
program. Checks the icon's pixels on screen, opens the menu with a right
click, walks into the routing-mode submenu with the keyboard and saves a
screenshot for a person to look at.

A whole session is photographed too: with the stand-in core and the check
hosts served in a private network, the menu idle, connecting, connected and
with the routing-mode submenu open, each saved beside MIRAKON_SCREENSHOT
with the state in its name, the icon's colour checked in each.

Environment: MIRAKON_APP, the program; MIRAKON_SCREENSHOT, the PNG to write;
MIRAKON_STANDIN, the stand-in core.
"""
import os
import re
import subprocess
import unittest
from pathlib import Path

from tray_harness import Harness, wait_for

APP = os.environ.get("MIRAKON_APP", "")
SCREENSHOT = os.environ.get("MIRAKON_SCREENSHOT", "")
STANDIN = os.environ.get("MIRAKON_STANDIN", "")
GREY = (149, 165, 166)
GREEN = (46, 204, 113)
LINK = ("vless://bf000d23-0752-40b4-affe-68f7707a9661@203.0.113.7:443?security=reality"
        "&sni=www.example.com&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
        "&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision&fp=chrome#test")
# How long the stand-in takes to start listening (the program waits about
# 10 s for a core it starts directly): the connecting state lasts
# at least this long, time enough to open the menu and photograph it.
START_DELAY_MS = 6000
PANEL = (255, 255, 255)  # trayer's tint below, blended by trayer to within a step
PANEL_HEIGHT = 32

# "  0x400006 "SorellVPN": ("mirakon-vpn" "SorellVPN")  22x30+0+0  +617+1"
WINDOW = re.compile(r'^(\s*)0x[0-9a-f]+ .*\("([^"]*)" "[^"]*"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)')


def near(colour, expected, tolerance=4):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class TrayScene(unittest.TestCase):
    """An X display with trayer as its tray and the tools to look at it."""

    def setUp(self):
        self.assertTrue(APP and SCREENSHOT, "MIRAKON_APP and MIRAKON_SCREENSHOT must be set")
        self.h = Harness()
        self.addCleanup(self.h.close)
        self.prepare()
        self.h.start_x()
        self.h.start_bus()  # no watcher: the toolkit must fall back to XEmbed

    def prepare(self):
        """What a scene needs before its first process starts."""

    def run_tool(self, *argv):
        done = subprocess.run(argv, env=self.h.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, f"{argv}: {done.stderr}")
        return done.stdout

    def windows(self, instance):
        """(top level?, x, y, width, height) of the windows of one WM_CLASS
        instance; top-level windows sit at the shallowest indentation."""
        found = []
        for line in self.run_tool("xwininfo", "-root", "-tree").splitlines():
            m = WINDOW.match(line)
            if m:
                found.append((len(m.group(1)), m.group(2), int(m.group(5)), int(m.group(6)),
                              int(m.group(3)), int(m.group(4))))
        top = min((w[0] for w in found), default=0)
        return [(w[0] == top, *w[2:]) for w in found if w[1] == instance]

    def top_level(self, instance, min_size=40):
        # The tiny top-level windows are the toolkit's helpers.
        return [w[1:] for w in self.windows(instance)
                if w[0] and w[3] >= min_size and w[4] >= min_size]

    def pixels(self, shot, x, y, width, height):
        raw = subprocess.run(
            ["/usr/bin/convert", str(shot), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
             "-depth", "8", "rgb:-"], capture_output=True, timeout=30, check=True).stdout
        self.assertEqual(len(raw), width * height * 3)
        return lambda px, py: tuple(raw[(py * width + px) * 3:(py * width + px) * 3 + 3])

    def screenshot(self, path):
        self.run_tool("/usr/bin/import", "-window", "root", str(path))
        return path

    def dock(self, app=APP):
        """Starts trayer and the program; returns the docked icon's geometry."""
        self.h.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                      "--height", str(PANEL_HEIGHT), "--tint", "0xffffff", "--transparent",
                      "true", "--alpha", "0", "--SetDockType", "false"], "trayer")
        wait_for(lambda: self.windows("panel"), "trayer's panel")
        app = self.h.start_app(app)
        self.app = app

        last = []

        def docked():
            if app.poll() is not None:
                self.fail(f"program ended with {app.returncode}: {self.h.log('app')}")
            # The icon's window, reparented into the panel, is not top level.
            # The panel lays it out more than once while it docks: its place
            # counts once two readings in a row agree.
            now = [w[1:] for w in self.windows("mirakon-vpn") if not w[0]]
            settled = bool(now) and bool(last) and now == last[-1]
            last.append(now)
            return now[0] if settled else None
        return wait_for(docked, "the icon to dock into the tray", interval=0.2)

    def await_drawn(self, icon, colour=GREY):
        """Waits until the docked icon shows its disc: before that, the
        toolkit may not yet take clicks on it."""
        x, y, width, height = icon
        shot = self.h.tmp / "drawn.png"
        wait_for(lambda: self.pixels(self.screenshot(shot), x, y, width, height)(width // 2, height // 2)
                 == colour, "the icon to be drawn")


class TrayScreenshot(TrayScene):
    def test_left_click_opens_the_same_menu(self):
        x, y, width, height = self.dock()
        self.await_drawn((x, y, width, height))
        self.assertEqual(self.top_level("mirakon-vpn"), [], "no menu before the click")
        self.run_tool("xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                      "click", "1")
        wait_for(lambda: self.top_level("mirakon-vpn"), "the menu to open on a left click")

    def test_icon_and_menu_in_an_xembed_tray(self):
        x, y, width, height = self.dock()

        out = Path(SCREENSHOT)
        out.parent.mkdir(parents=True, exist_ok=True)
        icon_shot = out.with_name(out.stem + "_icon.png")

        def disc_drawn():
            at = self.pixels(self.screenshot(icon_shot), x, y, width, height)
            return at if at(width // 2, height // 2) == GREY else None
        at = wait_for(disc_drawn, "the grey disc to be drawn")
        # The disc is opaque grey across its middle and lets the panel show
        # through around it.
        for dx, dy in [(0, 0), (-3, 0), (3, 0), (0, -3), (0, 3)]:
            with self.subTest(centre_offset=(dx, dy)):
                self.assertEqual(at(width // 2 + dx, height // 2 + dy), GREY)
        for cx, cy in [(0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)]:
            with self.subTest(corner=(cx, cy)):
                self.assertTrue(near(at(cx, cy), PANEL), f"{at(cx, cy)} is the panel's colour")
        grey_rows = [py for py in range(height) if GREY in (at(px, py) for px in range(width))]
        grey_cols = [px for px in range(width) if GREY in (at(px, py) for py in range(height))]
        self.assertGreaterEqual(len(grey_rows), 8, "a disc, not a speck")
        self.assertLessEqual(abs(len(grey_rows) - len(grey_cols)), 1, "round, not stretched")

        self.run_tool("xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                      "click", "3")
        menu = wait_for(lambda: self.top_level("mirakon-vpn"), "the menu to open")
        # Down past the disabled status line to "连接", "立即检测网络",
        # "分流模式", then into that submenu.
        self.run_tool("xdotool", "key", "Down", "Down", "Down", "Right")
        wait_for(lambda: len(self.top_level("mirakon-vpn")) >= 2, "the routing-mode submenu")

        shot = self.screenshot(out)
        mx, my, mw, mh = menu[0]
        at = self.pixels(shot, mx, my, mw, mh)
        colours = {at(px, py) for px in range(0, mw, 3) for py in range(0, mh, 3)}
        self.assertGreater(len(colours), 3, "the menu shows text, not a blank box")
        print(f"screenshot: {out}")


class SessionScreenshots(TrayScene):
    """The real menu through a session, photographed at each state."""

    def prepare(self):
        self.assertTrue(STANDIN, "MIRAKON_STANDIN names the stand-in core")
        if os.geteuid() != 0:
            self.skipTest("the private network and the direct core start need root")
        self.h.enter_private_network()
        self.h.start_check_server()
        self.h.use_fake_opener()

    def install(self):
        app = self.h.install_with_core(APP, STANDIN)
        self.h.env["MIRAKON_STANDIN_START_DELAY_MS"] = str(START_DELAY_MS)
        status, out, err = self.h.run_app(app, "-import", LINK)
        self.assertEqual((status, out), (0, "profile imported\n"), err)
        return app

    def menus(self):
        """(x, y, width, height) of the program's open menus: viewable
        top-level windows of menu size (a closed menu stays, unmapped)."""
        found = []
        tree = self.run_tool("xwininfo", "-root", "-children")
        for wid in re.findall(r'^\s+(0x[0-9a-f]+) .*\("mirakon-vpn"', tree, re.M):
            done = subprocess.run(["xwininfo", "-id", wid], env=self.h.env,
                                  capture_output=True, text=True, timeout=30)
            info = done.stdout
            if done.returncode != 0 or "IsViewable" not in info:
                continue
            geometry = [int(re.search(rf"{key}:\s+(-?\d+)", info)[1]) for key in
                        ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
            if min(geometry[2:]) >= 40:
                found.append(tuple(geometry))
        return found

    def open_menu(self, icon):
        x, y, width, height = icon
        # The first click after a menu was closed from the keyboard only ends
        # that menu's pointer grab; a person clicks again, and so does this.
        for _ in range(10):
            self.run_tool("xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                          "click", "3")
            try:
                return wait_for(self.menus, "the menu to open", timeout=2)[0]
            except AssertionError:
                continue
        raise AssertionError("the menu did not open after ten clicks")

    def close_menus(self):
        # A click outside closes every open popup menu at once.
        self.run_tool("xdotool", "mousemove", "5", "400", "click", "1")
        wait_for(lambda: not self.menus(), "the menus to close", timeout=10)

    def disc_colour(self, shot, icon, menus):
        """The colour of the icon's disc in `shot`, read where no menu
        covers it (the menu opens at the pointer, on the icon); None when
        the visible parts disagree."""
        x, y, width, height = icon
        at = self.pixels(shot, x, y, width, height)
        cx, cy = width // 2, height // 2

        def covered(px, py):
            return any(mx <= px < mx + mw and my <= py < my + mh for mx, my, mw, mh in menus)
        # Points well inside the scaled disc, where its colour is exact.
        points = [(0, 0), (-3, 0), (3, 0), (0, -3), (0, 3), (-2, -2), (2, 2), (-2, 2), (2, -2)]
        seen = {at(cx + dx, cy + dy) for dx, dy in points if not covered(x + cx + dx, y + cy + dy)}
        self.assertTrue(seen, "some of the disc is visible")
        return seen.pop() if len(seen) == 1 else None

    def photograph(self, state, icon, menus=1):
        """Saves the screen as <screenshot>_<state>.png once `menus` menus
        are open; returns the icon's colour in it."""
        wait_for(lambda: len(self.menus()) >= menus, f"{menus} open menu(s)")
        out = Path(SCREENSHOT)
        out.parent.mkdir(parents=True, exist_ok=True)
        shot = self.screenshot(out.with_name(f"{out.stem}_{state}.png"))
        print(f"screenshot: {shot}")
        return self.disc_colour(shot, icon, self.menus())

    def icon_colour_now(self, icon):
        return self.disc_colour(self.screenshot(self.h.tmp / "now.png"), icon, self.menus())

    def core_started(self):
        return (self.h.tmp / "pid").exists()

    def test_idle_connecting_connected_and_mode_menu(self):
        icon = self.dock(self.install())
        wait_for(lambda: self.icon_colour_now(icon) == GREY, "the grey disc to be drawn")

        self.open_menu(icon)
        self.assertEqual(self.photograph("idle", icon), GREY, "idle is grey")

        # "连接" is the first item the keyboard reaches below the status line.
        self.run_tool("xdotool", "key", "Down", "Return")
        wait_for(lambda: not self.menus(), "the menu to close on the click")
        wait_for(self.core_started, "the core to be started")
        self.open_menu(icon)
        self.assertEqual(self.photograph("connecting", icon), GREY, "connecting is grey")
        self.close_menus()

        wait_for(lambda: self.icon_colour_now(icon) == GREEN, "the green disc once connected",
                 timeout=START_DELAY_MS / 1000 + 60)
        self.open_menu(icon)
        self.assertEqual(self.photograph("connected", icon), GREEN, "connected is green")

        # Down past the status line to "断开连接", "立即检测网络",
        # "分流模式", then into that submenu.
        self.run_tool("xdotool", "key", "Down", "Down", "Down", "Right")
        self.assertEqual(self.photograph("mode_menu", icon, menus=2), GREEN)
        self.close_menus()

        # "退出", the last item, is the first the keyboard reaches upwards.
        self.open_menu(icon)
        self.run_tool("xdotool", "key", "Up", "Return")
        wait_for(lambda: self.app.poll() is not None, "the program to quit")
        self.assertEqual(self.app.returncode, 0, self.h.log("app"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
