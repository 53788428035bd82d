#!/usr/bin/python3
"""The Debian package, built from the configured build tree and taken apart.

CPack packs what the build already made into a scratch folder (nothing is
rebuilt, nothing is installed on this machine). The test reads the package
with dpkg-deb: its files with their owners and modes, the dependencies that
dpkg-shlibdeps computed, the polkit action and the desktop entry; then it
unpacks it into a scratch root and runs the unpacked programs against a
temporary home.

Environment: MIRAKON_BUILD_DIR (the configured build tree), MIRAKON_CPACK
(the cpack program), MIRAKON_HELPER (the helper's installed path),
MIRAKON_CONFIG_CHECK (the installed path of the helper's configuration
check).
"""
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

BUILD = Path(os.environ.get("MIRAKON_BUILD_DIR", ""))
CPACK = os.environ.get("MIRAKON_CPACK", "cpack")
HELPER = os.environ.get("MIRAKON_HELPER", "/usr/libexec/mirakon-vpn/mirakon-launcher")
CONFIG_CHECK = os.environ.get("MIRAKON_CONFIG_CHECK", "/usr/libexec/mirakon-vpn/mirakon-config-check")
TIMEOUT = 300  # seconds, for CPack on a slow shared machine

LINK = ("vless://bf000d23-0752-40b4-affe-68f7707a9661@203.0.113.7:443?security=reality"
        "&sni=www.example.com&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
        "&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision&fp=chrome#test")
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
ACTION = "com.mirakon.vpn.launcher"

DIR = "drwxr-xr-x"
EXE = "-rwxr-xr-x"
DATA = "-rw-r--r--"


def expected_entries():
    """Every path the package holds, with its mode."""
    helper = HELPER.lstrip("/")
    files = {
        "usr/bin/mirakon-vpn": EXE,
        "usr/bin/mirakon-diag": EXE,
        helper: EXE,
        CONFIG_CHECK.lstrip("/"): EXE,
        f"usr/share/polkit-1/actions/{ACTION}.policy": DATA,
        "usr/share/applications/mirakon-vpn.desktop": DATA,
        "usr/share/doc/mirakon-vpn/README.md": DATA,
        "usr/share/doc/mirakon-vpn/copyright": DATA,
        "usr/share/mirakon-vpn/rulesets/": DIR,
    }
    for size in ICON_SIZES:
        files[f"usr/share/icons/hicolor/{size}x{size}/apps/mirakon-vpn.png"] = DATA
    entries = dict(files)
    for path in files:
        parts = path.rstrip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            entries["/".join(parts[:i]) + "/"] = DIR
    return entries


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=TIMEOUT, **kwargs)


def png_size(path):
    data = Path(path).read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def desktop_keys(path):
    keys = {}
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key] = value
    return keys


def owning_package(path):
    """The installed package that holds a shared library, by its path."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/lib/"):
            candidates.append(p[len("/usr"):])
        elif p.startswith("/lib/"):
            candidates.append("/usr" + p)
    for p in candidates:
        r = run(["dpkg-query", "-S", p])
        if r.returncode == 0:
            return r.stdout.split(":")[0].strip()
    raise AssertionError(f"no package holds {path}")


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (BUILD / "CPackConfig.cmake").is_file():
            raise AssertionError(f"not a configured build tree: {BUILD}")
        cls.tmp = Path(tempfile.mkdtemp(prefix="mirakon-package-"))
        try:
            out = cls.tmp / "out"
            r = run([CPACK, "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(out)])
            if r.returncode != 0:
                raise AssertionError(f"cpack failed:\n{r.stdout}\n{r.stderr}")
            debs = sorted(out.glob("*.deb"))
            if len(debs) != 1:
                raise AssertionError(f"expected one package, found {debs}")
            cls.deb = str(debs[0])
            cls.root = cls.tmp / "root"
            r = run(["dpkg-deb", "-x", cls.deb, str(cls.root)])
            if r.returncode != 0:
                raise AssertionError(f"dpkg-deb -x failed: {r.stderr}")
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        r = run(["dpkg-deb", "-f", self.deb, name])
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def test_files_owners_and_modes(self):
        r = run(["dpkg-deb", "-c", self.deb])
        self.assertEqual(r.returncode, 0, r.stderr)
        listed = {}
        for line in r.stdout.splitlines():
            # drwxr-xr-x root/root         0 2026-12-15 12:00 ./usr/bin/
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if path != "./":
                listed[path[2:]] = mode
        self.assertEqual(listed, expected_entries())

    def test_control_fields_and_computed_dependencies(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(self.field("Package"), "mirakon-vpn")
        self.assertEqual(self.field("Version"), "1.1.1")
        self.assertEqual(self.field("Architecture"), arch)
        depends = self.field("Depends")
        names = {re.match(r"\s*([a-z0-9.+-]+)", d).group(1) for d in depends.split(",")}
        # Exactly the packages whose libraries the unpacked programs load.
        want = set()
        for program in ("mirakon-vpn", "mirakon-diag"):
            r = run(["objdump", "-p", str(self.root / "usr/bin" / program)])
            self.assertEqual(r.returncode, 0, r.stderr)
            for soname in re.findall(r"^\s*NEEDED\s+(\S+)", r.stdout, re.M):
                found = re.search(r"^\s*" + re.escape(soname) + r" \(.*\) => (\S+)$",
                                  run(["ldconfig", "-p"]).stdout, re.M)
                self.assertIsNotNone(found, soname)
                want.add(owning_package(found.group(1)))
        # And libcurl, which the HTTP client opens by name when it needs TLS.
        want.add("libcurl4")
        self.assertIn("libc6", want)
        self.assertIn("libcurl4", want)
        self.assertEqual(names, want, depends)
        for dep in depends.split(","):
            self.assertRegex(dep.strip(), r"\(>= [^)]+\)$", "each dependency carries the version the build needs")

    def test_polkit_action_keeps_authorization_for_the_helper(self):
        policy = self.root / f"usr/share/polkit-1/actions/{ACTION}.policy"
        if shutil.which("xmllint"):
            r = run(["xmllint", "--noout", str(policy)])
            self.assertEqual(r.returncode, 0, r.stderr)
        actions = ET.parse(policy).getroot().findall("action")
        self.assertEqual([a.get("id") for a in actions], [ACTION])
        action = actions[0]
        defaults = {d.tag: d.text for d in action.find("defaults")}
        self.assertEqual(defaults, {"allow_any": "auth_admin", "allow_inactive": "auth_admin",
                                    "allow_active": "auth_admin_keep"})
        annotations = {a.get("key"): a.text for a in action.findall("annotate")}
        self.assertEqual(annotations, {"org.freedesktop.policykit.exec.path": HELPER})
        lang = "{http://www.w3.org/XML/1998/namespace}lang"
        self.assertEqual({m.get(lang) for m in action.findall("message")}, {None, "zh_CN"})
        helper = self.root / HELPER.lstrip("/")
        self.assertTrue(stat.S_ISREG(os.lstat(helper).st_mode))

    def test_desktop_entry_validates_and_names_what_the_package_holds(self):
        entry = self.root / "usr/share/applications/mirakon-vpn.desktop"
        r = run(["desktop-file-validate", str(entry)])
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        keys = desktop_keys(entry)
        self.assertEqual(keys["Type"], "Application")
        self.assertIn("Network", keys["Categories"].split(";"))
        self.assertEqual(keys["Name"], "SorellVPN")
        self.assertRegex(keys["Name[zh_CN]"], r"[\u4e00-\u9fff]", "a Chinese name")
        self.assertTrue((self.root / "usr/bin" / keys["Exec"].split()[0]).is_file())
        for size in ICON_SIZES:
            icon = self.root / f"usr/share/icons/hicolor/{size}x{size}/apps/{keys['Icon']}.png"
            self.assertEqual(png_size(icon), (size, size), icon)

    def test_helper_is_the_launcher_script_with_its_folder_fixed(self):
        helper = (self.root / HELPER.lstrip("/")).read_text()
        lines = helper.splitlines()
        self.assertEqual(lines[0], "#!/bin/sh")
        self.assertIn("S='/var/lib/mirakon-vpn'", lines[1])
        self.assertIn(f"V='{CONFIG_CHECK}'", lines[1])
        self.assertEqual(run(["sh", "-n", str(self.root / HELPER.lstrip("/"))]).returncode, 0)
        # The script text the unpacked program would hand to pkexec when no
        # helper is installed: every line after the folder's is in the helper.
        home = self.tmp / "launcher-home"
        home.mkdir()
        config = home / "config.json"
        config.write_text("{}\n")
        r = run([str(self.root / "usr/bin/mirakon-diag"), "launcher", "--platform", "linux",
                 "--config-digest", "0" * 64, "--", "/usr/bin/sing-box", "run", "-c", str(config),
                 "-D", str(home), "--disable-color"], env={"PATH": "/usr/bin:/bin", "HOME": str(home)})
        self.assertEqual(r.returncode, 0, r.stderr)
        # The program, then its arguments from the program again on.
        args = [json.loads(line) for line in r.stdout.splitlines()][1:]
        if args[1] == HELPER:
            self.skipTest("this machine has the helper installed; the script text is not shown")
        self.assertEqual(args[1:3], ["/bin/sh", "-c"])
        script = args[3].splitlines()
        self.assertEqual(script[0], "S=$1; shift")
        at = 0
        for line in script[1:]:
            while at < len(lines) and lines[at] != line:
                at += 1
            self.assertLess(at, len(lines), f"missing from the helper: {line}")

    def test_configuration_check_passes_what_the_program_writes_and_no_more(self):
        home = self.tmp / "check-home"
        home.mkdir()
        env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8"}
        check = str(self.root / CONFIG_CHECK.lstrip("/"))
        # What the unpacked program writes for a start through the helper.
        r = run([str(self.root / "usr/bin/mirakon-diag"), "config", "--platform", "linux",
                 "--ruleset-dir", "/usr/share/mirakon-vpn/rulesets",
                 "--cache-path", "/var/lib/mirakon-vpn/core/cache.db", "--report-port", "20001",
                 "--report-user", "u", "--report-pass", "p", "--clash-port", "20002",
                 "--clash-secret", "s", "--tun-name", "mirakon-tun", LINK], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        config = home / "config.json"
        config.write_text(r.stdout)
        r = run([check, "/var/lib/mirakon-vpn", str(config)], env=env)
        self.assertEqual((r.returncode, r.stdout), (0, ""))

        doc = json.loads(config.read_text())
        doc["log"]["output"] = "/etc/mirakon-vpn-hostile.log"
        config.write_text(json.dumps(doc))
        r = run([check, "/var/lib/mirakon-vpn", str(config)], env=env)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stdout.startswith("unsafe core configuration: log.output: "), r.stdout)

    def test_unpacked_programs_run_against_a_fresh_home(self):
        home = self.tmp / "home"
        home.mkdir()
        env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8"}
        r = run([str(self.root / "usr/bin/mirakon-diag"), "profile", LINK], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        shown = json.loads(r.stdout)
        self.assertEqual((shown["server"], shown["server_port"]), ("203.0.113.7", 443))
        self.assertEqual(list(home.iterdir()), [], "mirakon-diag profile writes nothing")

        r = run([str(self.root / "usr/bin/mirakon-vpn"), "-import", LINK], env=env)
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "profile imported"), r.stderr)
        stored = home / ".local/share/MirakonVPN/profile.json"
        self.assertEqual(stat.S_IMODE(os.stat(stored).st_mode), 0o600)
        self.assertEqual(json.loads(stored.read_text())["uuid"], "bf000d23-0752-40b4-affe-68f7707a9661")


if __name__ == "__main__":
    unittest.main()
