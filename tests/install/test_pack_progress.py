"""The progress bar of `zerud pack` on a terminal: it moves by bytes, inside
a large file too, whether the file is imploded segment by segment or copied
stored block by block."""

import os
import pty
import re
import shutil
import subprocess
import tempfile
import unittest

import installed


def run_on_terminal(args):
    """Runs the installed tool with stderr on a pseudo-terminal; the percents
    its bar drew, in order."""
    leader, follower = pty.openpty()
    process = subprocess.Popen([installed.path(installed.TOOL)] + args, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    output = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the terminal's other end is closed
            break
        if not chunk:
            break
        output += chunk
    os.close(leader)
    process.wait(timeout=120)
    return process.returncode, [int(p) for p in re.findall(rb"\] +(\d+)%", output)]


class PackProgress(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zerud-progress-")
        self.addCleanup(shutil.rmtree, self.work, True)
        os.mkdir(os.path.join(self.work, "in"))
        with open(os.path.join(self.work, "in", "large.bin"), "wb") as f:
            f.write(os.urandom(6 << 20))  # six segments, and incompressible

    def test_the_bar_moves_inside_one_large_file(self):
        for how in (["--method", "implode"], ["--store"]):
            with self.subTest(how=how):
                status, percents = run_on_terminal(
                    ["pack", "-j", "1", "--no-target", "-o", os.path.join(self.work, "out.exe")] + how +
                    [os.path.join(self.work, "in")])
                self.assertEqual(status, 0)
                inside = sorted({p for p in percents if 0 < p < 100})
                self.assertGreaterEqual(len(inside), 3, percents)
                self.assertEqual(percents, sorted(percents))


if __name__ == "__main__":
    unittest.main()
