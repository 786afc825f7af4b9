#!/usr/bin/env python3
"""The desktop entry and the AppStream description the build made pass
their validators.

  desktop_test.py DATA_BUILD_DIR
"""

import os
import subprocess
import sys
import unittest

DATA = sys.argv.pop(1) if len(sys.argv) > 1 else None


class DesktopFiles(unittest.TestCase):
    def check(self, args):
        r = subprocess.run(args, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def test_the_desktop_entry_is_valid(self):
        r = self.check(["desktop-file-validate", os.path.join(DATA, "org.kvelto.Kvelto.desktop")])
        self.assertEqual(r.stdout + r.stderr, "")

    def test_the_appstream_description_is_valid(self):
        self.check(["appstreamcli", "validate", "--no-net", "--strict",
                    os.path.join(DATA, "org.kvelto.Kvelto.metainfo.xml")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
