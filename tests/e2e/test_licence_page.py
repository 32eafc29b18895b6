"""The licence page of a package made with `zerud pack --licence`, run
under Wine with zerud64.exe: shown after the integrity pass with the
licence's text, Unicode and all, in the package's language; "I accept"
goes on to extract and start the target, "I do not accept" ends the run as
cancelled (exit code 1602 with --exit-code) before anything is written;
under /Q the page is not shown, the administrator accepts it and the log
says so. A package made without --licence shows no page."""

import os
import shutil
import tempfile
import unittest

import winenv
import stubrun
from test_run_temp import RunCase
from test_zerud_pack import run_host

ENGLISH, GERMAN = "en_US.UTF-8", "de_DE.UTF-8"
LICENCE_BOX = 1201
ACCEPT, DECLINE = 1, 2
# Lines beyond code page 1252 show as they are: the text goes to the page
# as Unicode.
LICENCE = "Licence of the Demo\nLizenz für Anfänger – Ж Ω 中文\n\nLast line.\n"
PAGE_TEXT = LICENCE.replace("\n", "\r\n")


def page_of(records):
    """The last record of the licence page (the window with its text box)."""
    pages = [r for r in records if r.get("event") == "window" and winenv.control(r, LICENCE_BOX)]
    return pages[-1] if pages else None


class LicencePage(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zerud-licence-")
        self.addCleanup(shutil.rmtree, self.work, True)
        src = os.path.join(self.work, "src")
        os.makedirs(os.path.join(src, "bin"))
        shutil.copy(stubrun.TARGET, os.path.join(src, "bin", "app.exe"))
        with open(os.path.join(src, "readme.txt"), "w") as f:
            f.write("read me\n")
        licence = os.path.join(self.work, "licence.txt")
        with open(licence, "w", encoding="utf-8") as f:
            f.write(LICENCE)
        self.package = self.pack("setup.exe", src, "--licence", licence)
        self.plain = self.pack("plain.exe", src)

    def pack(self, name, src, *options):
        out = os.path.join(self.work, name)
        result = run_host("pack", "--stub", winenv.stub_path(), "-o", out, "--title", "Demo", "--exit-code",
                          "--target", "bin/app.exe", *options, src)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return type("Package", (), {"path": out})()

    def test_accepted_the_run_goes_on_declined_nothing_is_written(self):
        cases = [
            # (language, button, its text, caption, the run's exit code, extracted)
            (ENGLISH, ACCEPT, "I accept", "Licence Agreement", 0, True),
            (GERMAN, ACCEPT, "Ich akzeptiere", "Lizenzvertrag", 0, True),
            (ENGLISH, DECLINE, "I do not accept", "Licence Agreement", 1602, False),
            (GERMAN, DECLINE, "Ich akzeptiere nicht", "Lizenzvertrag", 1602, False),
        ]
        for locale, button, text, caption, exit_code, extracted in cases:
            with self.subTest(locale=locale, button=text):
                case = RunCase(self)
                script = ['click id=%d title="%s" has="%s" closes' % (button, caption, text),
                          "exit code=%d" % exit_code]
                self.assertEqual(case.run(self.package, script=script, locale=locale), exit_code)
                page = page_of(case.records)
                self.assertIsNotNone(page)
                self.assertEqual(winenv.control(page, LICENCE_BOX)["text"], PAGE_TEXT)
                self.assertEqual(case.record_exists(), extracted)
                self.assertEqual(stubrun.qib_dirs(), set())
                if not extracted:
                    # Declined before the directory stage: no directory was
                    # made, nothing was registered for deletion.
                    self.assertEqual(stubrun.pending_renames(), [])

    def test_unattended_the_administrator_accepts_it_and_the_log_says_so(self):
        case = RunCase(self)
        log = case.dir + "\\run.log"
        self.assertEqual(case.run(self.package, cmdline='/Q /L "%s"' % log), 0)
        self.assertIsNone(page_of(case.records))
        self.assertTrue(case.record_exists())
        with open(winenv.prefix_path(log), encoding="utf-8", errors="replace") as f:
            self.assertIn("licence: accepted by the administrator (/Q, /P)", f.read())

    def test_a_package_without_a_licence_shows_no_page(self):
        case = RunCase(self)
        self.assertEqual(case.run(self.plain, script=["exit code=0"]), 0)
        self.assertIsNone(page_of(case.records))
        self.assertTrue(case.record_exists())


if __name__ == "__main__":
    unittest.main()
