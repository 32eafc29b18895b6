"""The component checks through the whole stub: a component made missing
beside the package (the first place the library search looks) brings up the
information dialog, whose answer decides whether the package is unpacked and
its target started; without an address the check passes silently; a
shdocvw.dll beside the package does not decide the browser control's
version."""

import os
import shutil
import subprocess
import tempfile
import unittest

import pe
import winenv
import stubrun

TARGET = winenv.fixture("fixture_target")
INTERNET_URL = "http://www.example.com/zerud/wininet?from=package"
BROWSER_URL = "http://www.example.com/zerud/mshtml"

LINK, CANCEL, CONTINUE = 108, 1, 2

# The titles of the two information dialogs (the driver reads them as UTF-8).
TITLES = {
    "en_US.UTF-8": ("WinInet Information", "MSHTML Information"),
    "de_DE.UTF-8": ("WinInet-Information", "MSHTML-Information"),
    "es_ES.UTF-8": ("Información de WinInet", "Información MSHTML"),
}


def build_package(test, version, internet_url="", browser_url=""):
    """A package in a directory of its own: a text file and the target
    fixture, unpacked into a temporary directory, nothing registered for
    deletion at reboot. Returns the package's Unix path."""
    out_dir = tempfile.mkdtemp(prefix="zerud-prereq-")
    test.addCleanup(shutil.rmtree, out_dir, True)
    readme = os.path.join(out_dir, "readme.src")
    with open(readme, "wb") as f:
        f.write(b"Unpacked after the component checks.\r\n")
    package = os.path.join(out_dir, "package.exe")
    command = [stubrun.mkpkg_path(), "--stub", winenv.stub_path(), "--out", package,
               "--title", "Components", "--version", str(version),
               "--flags", str(stubrun.NO_REBOOT_DELETE),
               "--internet-url", internet_url, "--browser-url", browser_url,
               "--file", "readme.txt", readme, "--file", "app.exe", TARGET, "--target"]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("zerud_mkpkg failed: %s" % result.stderr.decode(errors="replace"))
    return package


def place_damaged(package, name):
    """A file that is no library, under a component's name, beside the package."""
    with open(os.path.join(os.path.dirname(package), name), "wb") as f:
        f.write(b"not a library")


class Run:
    """One run of a package under the UI driver, with the target's record in
    a directory of its own."""

    def __init__(self, test):
        stubrun.remove_qib_dirs(test)
        self.dir = winenv.fresh_temp_dir("prereq")
        test.addCleanup(shutil.rmtree, winenv.prefix_path(self.dir), True)
        self.record_path = self.dir + "\\target.record"

    def run(self, package, script, locale=None, env=None, on_hold=None):
        full_env = {"ZERUD_FIXTURE_RECORD": self.record_path}
        full_env.update(env or {})
        exit_code, self.records = winenv.run_with_driver(package, script=script, env=full_env,
                                                         locale=locale, timeout=60, on_hold=on_hold)
        return exit_code

    def target_started(self):
        return os.path.exists(winenv.prefix_path(self.record_path))

    def windows(self, title=None):
        return winenv.window_records(self.records, title)


class InformationDialogs(unittest.TestCase):
    # (what, the step that ends the dialog, whether the run goes on)
    ENDINGS = [
        ("Continue", "click id=2", True),
        ("Cancel", "click id=1", False),
        ("Escape", "key name=escape", True),
        ("Enter at once", "key name=enter", False),
        ("close box", "close via=syscommand", True),
    ]

    def test_missing_schannel_asks_and_the_answer_decides(self):
        package = build_package(self, 2, internet_url=INTERNET_URL, browser_url=BROWSER_URL)
        place_damaged(package, "schannel.dll")
        for what, step, goes_on in self.ENDINGS:
            with self.subTest(what):
                run = Run(self)
                title = TITLES["en_US.UTF-8"][0]
                exit_code = run.run(package, ['%s title="%s" closes' % (step, title)])
                self.assertEqual(exit_code, 0)
                window = run.windows(title)[0]
                self.assertEqual(winenv.control(window, LINK)["text"], INTERNET_URL)
                self.assertEqual(window["focus"], CANCEL)
                self.assertEqual(run.target_started(), goes_on)
                # Version 2 with an Internet address: the browser check does
                # not follow.
                self.assertEqual(run.windows(TITLES["en_US.UTF-8"][1]), [])

    def test_missing_mshtml_asks_in_the_users_language(self):
        package = build_package(self, 2, browser_url=BROWSER_URL)
        place_damaged(package, "mshtml.dll")
        for locale, (_, title) in sorted(TITLES.items()):
            for step, goes_on in (("click id=2", True), ("click id=1", False)):
                with self.subTest(locale=locale, step=step):
                    run = Run(self)
                    self.assertEqual(run.run(package, ['%s title="%s" closes' % (step, title)],
                                             locale=locale), 0)
                    window = run.windows(title)[0]
                    self.assertEqual(winenv.control(window, LINK)["text"], BROWSER_URL)
                    self.assertEqual(run.target_started(), goes_on)

    def test_link_is_drawn_in_blue(self):
        package = build_package(self, 1, internet_url=INTERNET_URL)
        place_damaged(package, "schannel.dll")
        shot_dir = tempfile.mkdtemp(prefix="zerud-shot-")
        self.addCleanup(shutil.rmtree, shot_dir, True)
        seen = {}

        def capture(window):
            seen["window"] = window
            seen["image"] = winenv.read_pixels(winenv.screenshot(os.path.join(shot_dir, "info.png")))

        title = TITLES["en_US.UTF-8"][0]
        run = Run(self)
        self.assertEqual(run.run(package, ['hold name=info title="%s"' % title,
                                           'click id=2 title="%s" closes' % title],
                                 on_hold={"info": capture}), 0)
        left, top, right, bottom = winenv.control(seen["window"], LINK)["rect"]
        blue = [(x, y) for y in range(top, bottom) for x in range(left, right)
                if winenv.pixel(seen["image"], x, y) == (0, 0, 255)]
        self.assertGreater(len(blue), 100)
        # Underlined: one row is blue across the whole text.
        xs = [x for x, _ in blue]
        longest_row = max(sum(1 for _, y in blue if y == row) for row in set(y for _, y in blue))
        self.assertGreaterEqual(longest_row, max(xs) - min(xs) - 1)
        # Archive version 1: the browser check followed and passed.
        self.assertTrue(run.target_started())


class SilentChecks(unittest.TestCase):
    def test_without_an_address_nothing_is_asked(self):
        # (archive version, damaged components)
        cases = [(1, ["schannel.dll"]), (1, ["mshtml.dll"]), (2, ["wininet.dll", "mshtml.dll"])]
        for version, damaged in cases:
            with self.subTest(version=version, damaged=damaged):
                package = build_package(self, version)
                for name in damaged:
                    place_damaged(package, name)
                run = Run(self)
                self.assertEqual(run.run(package, []), 0)
                self.assertTrue(run.target_started())
                self.assertEqual([w["title"] for w in run.windows() if w["class"] == "#32770"], [])


class VersionResource(unittest.TestCase):
    def test_a_shdocvw_beside_the_package_changes_nothing(self):
        package = build_package(self, 2, browser_url=BROWSER_URL)
        # A library without a version resource under shdocvw.dll's name,
        # beside the package, where the library search looks first (Wine
        # prefers its own builtin shdocvw.dll unless told to take the file).
        # It used to stop the run with error 11; the version is read from the
        # system directory's library, which passes.
        shutil.copy(TARGET, os.path.join(os.path.dirname(package), "shdocvw.dll"))
        overrides = "shdocvw=n;" + os.environ.get("WINEDLLOVERRIDES", "")
        run = Run(self)
        exit_code = run.run(package, [], env={"WINEDLLOVERRIDES": overrides})
        self.assertEqual(exit_code, 0)
        self.assertEqual([w["title"] for w in run.windows() if w["class"] == "#32770"], [])
        self.assertTrue(run.target_started())


class StubImports(unittest.TestCase):
    def test_version_and_shell_are_not_imported(self):
        # A DLL the loader would look for beside the package first: the stub
        # loads these from the system directory when it needs them.
        imports = pe.imported_dlls(winenv.stub_path())
        self.assertIn("KERNEL32.DLL", imports)
        self.assertNotIn("VERSION.DLL", imports)
        self.assertNotIn("SHELL32.DLL", imports)


if __name__ == "__main__":
    unittest.main()
