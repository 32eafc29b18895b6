"""The progress window of whole runs: its caption, its first status text
and the status line with the title in each language the system's locale
selects, its size and place, the archive flag that keeps it hidden, and the
caption a vendor gives with `zerud pack --caption`.

The window is held on screen by a failure, whose dialog waits for the user
while the main window, its owner, shows the status: a package without a
target ends in error 41 after the status line was set; a package cut inside
its title ends in error 12 before that."""

import itertools
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import winenv
import stubrun
from test_run_temp import RunCase, package_files
from test_run_errors import MESSAGE, ABORT, without_target

CLIENT_SIZE = (378, 96)
TITLE = "Démo Größe"  # code page 1252 all the way to the screen


def main_windows(records):
    return [r for r in records if r.get("event") == "window" and r["class"] == "ZERUD32"]


def status_text(window):
    return next(c["text"] for c in window["controls"] if c["class"] == "Static")


def cut_in_title(package):
    """Cuts the package inside its title: the header reader has shown the
    window and then fails on the first string (error 12), before the status
    line changes."""
    with open(package.path, "r+b") as f:
        f.truncate(package.layout["marker_offset"] + 27 + 3)
    return package


class ProgressWindow(unittest.TestCase):
    def test_languages(self):
        packages = [
            # (package, error code, status line as a function of the language)
            (stubrun.build_package(self, without_target(package_files()), title=TITLE), 41,
             lambda name: stubrun.status_line(TITLE, name)),
            (cut_in_title(stubrun.build_package(self, package_files(), title=TITLE)), 12,
             lambda name: stubrun.language(name)["strings"][103]),
        ]
        screen_width, screen_height = stubrun.screen_size()
        for (name, locale), (package, code, status) in itertools.product(stubrun.LOCALES.items(), packages):
            with self.subTest(name, code=code):
                lang = stubrun.language(name)
                case = RunCase(self)
                script = ['expect title="%s"' % lang["strings"][100],
                          'click id=%d has="ZRK%03d" closes' % (ABORT, code), "exit code=0"]
                self.assertEqual(case.run(package, script=script, locale=locale), 0)

                # The window as it stood behind the dialog (the driver may also
                # have seen it before the status line was set).
                window = main_windows(case.records)[-1]
                self.assertEqual(window["title"], lang["strings"][100])
                self.assertEqual(status_text(window), status(name))
                left, top, right, bottom = window["rect"]
                c_left, c_top, c_right, c_bottom = window["client"]
                self.assertEqual((c_right - c_left, c_bottom - c_top), CLIENT_SIZE)
                self.assertEqual((left, top), ((screen_width - (right - left)) // 2,
                                               (screen_height - (bottom - top)) // 2))

                dialog = winenv.window_records(case.records, lang["texts"]["error.title"])[0]
                self.assertEqual(winenv.control(dialog, MESSAGE)["text"], stubrun.message(code, name))
                self.assertEqual(winenv.control(dialog, ABORT)["text"], lang["texts"]["error.abort"])

    def test_the_caption_of_zerud_pack_in_every_language(self):
        # `zerud pack --caption` writes the caption into each language's
        # strings; two languages are run (one process each, the win64 stub).
        caption = "Acme Café Setup™"
        work = tempfile.mkdtemp(prefix="zerud-caption-")
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "readme.txt"), "wb") as f:
            f.write(b"no target: the run ends in error 41 with the window shown\r\n")
        package = stubrun.Package(os.path.join(work, "package.exe"), {}, {})
        packed = subprocess.run([os.path.join(winenv.build_dir("host"), "zerud"), "pack", "--stub", winenv.stub_path(),
                                 "--caption", caption, "--title", TITLE, "--no-target", "-o", package.path,
                                 os.path.join(work, "readme.txt")], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(packed.returncode, 0, packed.stderr)
        # `zerud list` reads the caption back, in text and in JSON.
        text, listed = (subprocess.run([os.path.join(winenv.build_dir("host"), "zerud"), "list"] + how + [package.path],
                                       stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
                        for how in ([], ["--json"]))
        self.assertIn("\nCaption:    %s\n" % caption, text)
        self.assertEqual(json.loads(listed)["identity"]["caption"], caption)
        for name in ("English", "German"):
            with self.subTest(name):
                case = RunCase(self)
                script = ['expect title="%s"' % caption, 'click id=%d has="ZRK041" closes' % ABORT, "exit code=0"]
                self.assertEqual(case.run(package, script=script, locale=stubrun.LOCALES[name]), 0)
                self.assertEqual(main_windows(case.records)[-1]["title"], caption)

    def test_a_title_in_code_page_1251_reads_right_where_the_system_reads_1251(self):
        # `zerud pack --code-page 1251`: the Russian title reads right under
        # a Russian locale (Wine takes the ANSI code page 1251 from it) and,
        # the same bytes, as code page 1252 under an English one. The stub
        # shows English texts for a language it does not have.
        title = "Установка «Пример»"
        work = tempfile.mkdtemp(prefix="zerud-1251-")
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "readme.txt"), "wb") as f:
            f.write(b"no target: the run ends in error 41 with the window shown\r\n")
        package = stubrun.Package(os.path.join(work, "package.exe"), {}, {})
        packed = subprocess.run([os.path.join(winenv.build_dir("host"), "zerud"), "pack", "--stub", winenv.stub_path(),
                                 "--code-page", "1251", "--title", title, "--no-target", "-o", package.path,
                                 os.path.join(work, "readme.txt")], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(packed.returncode, 0, packed.stderr)
        self.assertIn("reads right on Windows systems whose ANSI code page is 1251 (Cyrillic: Russian",
                      packed.stderr.decode("utf-8"))
        for locale, shown in (("ru_RU.UTF-8", title), ("en_US.UTF-8", title.encode("cp1251").decode("cp1252"))):
            with self.subTest(locale):
                case = RunCase(self)
                script = ['click id=%d has="ZRK041" closes' % ABORT, "exit code=0"]
                self.assertEqual(case.run(package, script=script, locale=locale), 0)
                self.assertEqual(status_text(main_windows(case.records)[-1]), stubrun.status_line(shown, "English"))

    def test_hidden_flag_keeps_the_window_hidden(self):
        # (what, archive flags, cut inside the title, error code, the main window is seen)
        cases = [
            ("shown", 0, False, 41, True),
            ("hidden", stubrun.HIDDEN, False, 41, False),
            ("hidden when the header fails later", stubrun.HIDDEN, True, 12, False),
        ]
        for what, flags, cut, code, seen in cases:
            with self.subTest(what):
                package = stubrun.build_package(self, without_target(package_files()), title=TITLE, flags=flags)
                if cut:
                    cut_in_title(package)
                case = RunCase(self)
                script = ['click id=%d has="ZRK%03d" closes' % (ABORT, code), "exit code=0"]
                self.assertEqual(case.run(package, script=script), 0)
                self.assertEqual(bool(main_windows(case.records)), seen, main_windows(case.records))


if __name__ == "__main__":
    unittest.main()
