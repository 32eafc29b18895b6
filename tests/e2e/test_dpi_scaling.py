"""The stub at 144 and 192 DPI (Wine's LogPixels), each DPI in a Wine
environment of its own beside the build's, made once and kept
(winenv.run_at_dpi): the Windows layout tests (tests/win/ui_dpi_layout_test.cpp:
every dialog of every language in its font at that DPI, every text whole
inside its control, the progress window's numbers scaled from 96 DPI and
laid out again for another) run there in one process, and the pictures of
the windows in English and German are taken there and at 96 DPI: each
window is as many times wider as the DPI says. The pictures stay in the
environment's directory to be looked at. And the manifest, read back by
wrestool, declares the DPI awareness and the Common Controls 6 dependency.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import winenv

HERE = os.path.dirname(os.path.abspath(__file__))
SCALED_DPIS = (144, 192)
# The pictures compared, one of each window in each of the two languages.
PICTURES = ["progress-window-50.png", "progress-window-de.png", "extraction-directory-en.png",
            "extraction-directory-de.png", "browser.png", "browser-de.png", "error-dialog-en.png",
            "error-dialog-de.png", "info-dialog.png", "info-dialog-de.png", "licence-page-en.png",
            "licence-page-de.png"]
SCALES = {144: 150, 192: 200}


def win_tests():
    return os.path.join(winenv.build_dir("win64"), "tests", "win", "zerud_win_tests.exe")


def picture_width(path):
    with open(path, "rb") as f:
        header = f.read(24)
    return int.from_bytes(header[16:20], "big")  # the PNG's IHDR width


def take_pictures(out_dir, dpi=None):
    script = os.path.join(HERE, "screenshots_run.py")
    command = [sys.executable, script] + (["--dpi", str(dpi)] if dpi else []) + [out_dir] + PICTURES
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=900)
    return run


class ScaledDisplays(unittest.TestCase):
    def test_dialogs_and_the_progress_window_are_laid_out_for_the_dpi(self):
        for dpi in SCALED_DPIS:
            with self.subTest(dpi=dpi):
                run = winenv.run_at_dpi(dpi, ["sh", "-c", 'cd "$1" && "$ZERUD_WINE64" zerud_win_tests.exe '
                                              '--gtest_filter="DpiLayout.*"', "-", os.path.dirname(win_tests())],
                                        env={"ZERUD_EXPECTED_DPI": str(dpi)})
                self.assertEqual(run.returncode, 0, run.stdout[-3000:])
                self.assertIn("[  PASSED  ] 3 tests.", run.stdout)

    def test_every_window_is_as_many_times_wider_as_the_dpi_says(self):
        work = tempfile.mkdtemp(prefix="zerud-dpi-")
        self.addCleanup(shutil.rmtree, work, True)
        plain = os.path.join(work, "96")
        run = take_pictures(plain)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        for dpi in SCALED_DPIS:
            out = os.path.join(winenv.dpi_wine_dir(dpi), "pictures")
            run = take_pictures(out, dpi)
            self.assertEqual(run.returncode, 0, run.stdout[-3000:])
            for name in PICTURES:
                with self.subTest(dpi=dpi, picture=name):
                    base = picture_width(os.path.join(plain, name))
                    scaled = picture_width(os.path.join(out, name.replace(".png", "-%d.png" % SCALES[dpi])))
                    # The frame Wine draws around a window keeps its width.
                    self.assertAlmostEqual(scaled / base, dpi / 96, delta=0.03)


def manifest_of(program):
    """The manifest as wrestool (icoutils) reads it from the program."""
    raw = subprocess.run(["wrestool", "-x", "--raw", "-t", "24", program], stdout=subprocess.PIPE,
                         check=True).stdout
    return ElementTree.fromstring(raw)


@unittest.skipUnless(shutil.which("wrestool"), "wrestool (icoutils) is not installed")
class ManifestReadBack(unittest.TestCase):
    def test_declares_dpi_awareness_and_common_controls_6(self):
        for build in ("win32", "win64"):
            with self.subTest(build=build):
                root = manifest_of(winenv.stub_path(build))
                settings = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware"
                awareness = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness"
                self.assertEqual(root.find(".//" + settings).text, "true/pm")
                self.assertEqual(root.find(".//" + awareness).text, "PerMonitorV2, PerMonitor")
                asm = "{urn:schemas-microsoft-com:asm.v1}"
                dependency = root.find("%sdependency/%sdependentAssembly/%sassemblyIdentity" % (asm, asm, asm))
                self.assertEqual(dependency.get("name"), "Microsoft.Windows.Common-Controls")
                self.assertEqual(dependency.get("version"), "6.0.0.0")
                self.assertEqual(dependency.get("publicKeyToken"), "6595b64144ccf1df")


if __name__ == "__main__":
    unittest.main()
