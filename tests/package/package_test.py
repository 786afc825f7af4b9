#!/usr/bin/env python3
"""The Debian package made from a build tree: made with CPack over the
built programs (nothing is rebuilt), unpacked with dpkg -x into a throwaway
root, its programs run from there with nothing else set up.

  package_test.py BUILD_DIR
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kw)


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kvelto-package-")
        out = os.path.join(cls.tmp.name, "out")
        made = run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB", "-B", out])
        if made.returncode != 0:
            raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(out, debs[0])
        cls.root = os.path.join(cls.tmp.name, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)
        cls.usr = os.path.join(cls.root, "usr")
        # What a clean system gives a program: no display, no Qt platform
        # chosen, a home of its own.
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_LIBRARY_PATH",
                                "KVELTO_HOME", "KVELTO_CLASS_REGISTRY", "XDG_DATA_HOME", "XDG_CONFIG_HOME")}
        cls.env["HOME"] = os.path.join(cls.tmp.name, "home")
        os.makedirs(cls.env["HOME"])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, rel):
        return os.path.join(self.usr, rel)

    def test_every_program_helps_without_a_display(self):
        for program in ("kvelto", "kvelto-cli", "kvelto-sim"):
            with self.subTest(program=program):
                r = run([self.path("bin/" + program), "--help"], env=self.env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("usage: " + program, r.stdout)
                self.assertNotIn("qt.qpa", r.stderr)

    def test_dependencies_are_declared(self):
        fields = run(["dpkg-deb", "-f", self.deb, "Package", "Version", "Architecture", "Depends"]).stdout
        depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
        for needed in ("libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6dbus6", "libqt6printsupport6",
                       "libqt6network6", "libqt6keychain1", "libcurl4", "libzint2.", "libxml2", "zlib1g",
                       "libstdc++6", "libc6"):
            self.assertIn(needed, depends)
        self.assertIn("Architecture: amd64", fields)

    def test_the_layout(self):
        lib = next(d for d in (os.path.join(root, "kvelto") for root, dirs, _ in os.walk(self.path("lib")))
                   if os.path.isdir(d))
        expected = ["bin/kvelto", "bin/kvelto-cli", "bin/kvelto-sim", "bin/kvelto-regsvr", "bin/Tabulo",
                    "share/man/man1/kvelto.1.gz", "share/man/man1/kvelto-cli.1.gz", "share/man/man1/kvelto-sim.1.gz",
                    "share/applications/org.kvelto.Kvelto.desktop", "share/metainfo/org.kvelto.Kvelto.metainfo.xml",
                    "share/icons/hicolor/scalable/apps/org.kvelto.Kvelto.svg",
                    "share/dbus-1/interfaces/Pelk.Server.xml", "share/dbus-1/interfaces/Pelk.IServer.xml",
                    "share/bash-completion/completions/kvelto-cli",
                    "share/kvelto/reports/Base.frf", "share/kvelto/reports/KL.frf", "share/kvelto/reports/FS.frf",
                    "share/kvelto/reports/Barcode.frf", "share/doc/kvelto/Kvelto.html",
                    "share/doc/kvelto/examples/automation.py"]
        expected += ["share/icons/hicolor/%dx%d/apps/org.kvelto.Kvelto.png" % (s, s) for s in (16, 32, 48, 64, 128, 256)]
        for rel in expected:
            self.assertTrue(os.path.isfile(self.path(rel)), rel)
        for name in ("libMirtel.so", "libCedrol.so", "classes.txt", "libLarm_TCP_Dll.so", "libFakeKveltoCE.so"):
            self.assertTrue(os.path.isfile(os.path.join(lib, name)), name)
        with open(self.path("share/icons/hicolor/48x48/apps/org.kvelto.Kvelto.png"), "rb") as f:
            png = f.read(24)
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(int.from_bytes(png[16:20], "big"), 48)
        # Nothing of the build tree leaks into the installed files (but
        # into kvelto-sim, a tool that falls back on the build's stand-ins).
        for root, _, files in os.walk(self.usr):
            for f in files:
                if f == "kvelto-sim":
                    continue
                with open(os.path.join(root, f), "rb") as file:
                    self.assertNotIn(BUILD.encode(), file.read(), os.path.join(root, f))

    def test_the_bus_starts_the_installed_program(self):
        with open(self.path("share/dbus-1/services/Pelk.Server.service")) as f:
            service = f.read()
        self.assertEqual(service, "[D-BUS Service]\nName=Pelk.Server\nExec=/usr/bin/kvelto --automation\n")

    def test_manual_pages_render_without_warnings(self):
        for program in ("kvelto", "kvelto-cli", "kvelto-sim"):
            with self.subTest(program=program):
                r = run(["man", "--warnings", "-l", self.path("share/man/man1/%s.1.gz" % program)],
                        env=dict(self.env, MANWIDTH="80", MANPAGER="cat", PAGER="cat"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                self.assertIn("EXIT STATUS", r.stdout)

    def read_terminal(self, cli, sim, name):
        """Writes and reads the emulated POS terminal through the terminal
        module with no per-user class registry: the module must be found
        beside the programs."""
        top = os.path.join(self.tmp.name, name)
        work = os.path.join(top, "work")
        os.makedirs(work)
        sock = os.path.join(top, "line.sock")
        with open(os.path.join(work, "Device.ini"), "wb") as f:
            f.write('"Number=1","DeviceType=Терминал-ZT01","DeviceNum=1","KKMNum=0","ComNum=1",'
                    '"BaudRate=9600","UserString=Касса"\r\n'.encode("cp1251"))
        with open(os.path.join(work, "Kvelto.ini"), "wb") as f:
            f.write(("[Общие]\r\nActiveBase=1\r\n[Ports]\r\nCOM1=sim:%s\r\n" % sock).encode("cp1251"))
        server = subprocess.Popen([sim, "--dir", os.path.join(top, "sim"), "--socket", sock, "--model", "zt01:01"],
                                  env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertIn("1 devices", server.stdout.readline())
            for command in (["write-base"], ["read-base", "--out", os.path.join(work, "out.bsd")]):
                r = run([cli, "--home", work, "--range", "1..3"] + command, env=self.env)
                self.assertNotIn("Mirtel", r.stderr)
                self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.isfile(os.path.join(work, "out.bsd")))
        finally:
            server.send_signal(signal.SIGTERM)
            server.communicate(timeout=30)

    def test_the_terminal_module_is_bound_without_a_registration(self):
        self.read_terminal(self.path("bin/kvelto-cli"), self.path("bin/kvelto-sim"), "installed")
        self.read_terminal(os.path.join(BUILD, "src/cli/kvelto-cli"), os.path.join(BUILD, "sim/kvelto-sim"), "build")

if __name__ == "__main__":
    unittest.main(verbosity=2)
