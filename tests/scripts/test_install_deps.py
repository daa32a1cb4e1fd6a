#!/usr/bin/python3
"""install_deps.sh: installs only missing packages, with sudo only then.

The real script runs with dpkg-query, id, sudo, apt-get and npm replaced by
small recorders placed first on PATH.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from support import SCRIPTS

RECORDERS = {
    # dpkg-query -W -f=FORMAT PACKAGE...: every package installed unless named
    # in $MISSING, which it lists as removed (as dpkg does after a removal)
    # or, for names ending in "-dev", not at all (never installed).
    "dpkg-query": '''#!/bin/sh
shift 2
status=0
for p in "$@"; do
  case " $MISSING " in
    *" $p "*)
      case "$p" in
        *-dev) echo "dpkg-query: no packages found matching $p" >&2; status=1 ;;
        *) echo "$p deinstall ok config-files" ;;
      esac ;;
    *) echo "$p install ok installed" ;;
  esac
done
exit $status
''',
    "id": '#!/bin/sh\necho "$FAKE_UID"\n',
    "sudo": '#!/bin/sh\necho "sudo $*" >> "$CALLS"\nexec "$@"\n',
    "apt-get": '#!/bin/sh\necho "apt-get $*" >> "$CALLS"\n',
    "npm": "#!/bin/sh\nexit 0\n",
}


class InstallDepsTest(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="morvane-deps-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        bin_dir = self.dir / "bin"
        bin_dir.mkdir()
        for name, text in RECORDERS.items():
            (bin_dir / name).write_text(text, encoding="utf-8")
            (bin_dir / name).chmod(0o755)
        self.calls = self.dir / "calls"
        self.env = dict(os.environ, PATH=f"{bin_dir}:/usr/bin:/bin", CALLS=str(self.calls))

    def run_script(self, option: str, missing: str, uid: str) -> list[str]:
        env = dict(self.env, MISSING=missing, FAKE_UID=uid)
        args = ["sh", str(SCRIPTS / "install_deps.sh")] + ([option] if option else [])
        done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return self.calls.read_text().splitlines() if self.calls.exists() else []

    def test_packages_asked_for(self) -> None:
        install = "install -y -q --no-install-recommends"
        cases = [
            # name, option, missing packages, uid, expected calls
            ("nothing missing, no sudo", "--app", "", "1000", []),
            ("test package missing, app only", "--app", "libgtest-dev", "1000", []),
            ("app package missing, sudo then", "--app", "qt6-base-dev libgtest-dev", "1000",
             ["sudo apt-get update -q", "apt-get update -q",
              f"sudo env DEBIAN_FRONTEND=noninteractive apt-get {install} qt6-base-dev",
              f"apt-get {install} qt6-base-dev"]),
            ("tests ask for their own too", "--test", "ffmpeg libgtest-dev", "1000",
             ["sudo apt-get update -q", "apt-get update -q",
              f"sudo env DEBIAN_FRONTEND=noninteractive apt-get {install} ffmpeg libgtest-dev",
              f"apt-get {install} ffmpeg libgtest-dev"]),
            ("no option means the tests' list", "", "xvfb", "0",
             ["apt-get update -q", f"apt-get {install} xvfb"]),
        ]
        for name, option, missing, uid, expected in cases:
            with self.subTest(name):
                self.calls.unlink(missing_ok=True)
                self.assertEqual(self.run_script(option, missing, uid), expected)

    def test_unknown_option_is_refused_before_anything_runs(self) -> None:
        done = subprocess.run(["sh", str(SCRIPTS / "install_deps.sh"), "--all"],
                              env=dict(self.env, MISSING="ffmpeg", FAKE_UID="1000"),
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("Option inconnue « --all »", done.stderr)
        self.assertFalse(self.calls.exists())


if __name__ == "__main__":
    unittest.main()
