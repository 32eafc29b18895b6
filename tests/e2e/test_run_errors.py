"""Whole runs that fail: the error dialog each failure shows (its message,
its details, the one button it offers), the user's Abort, the clean-up that
follows and the exit code, which stays 0."""

import os
import unittest

import winenv
import stubrun
from test_run_temp import RunCase, package_files, registrations

ERROR_TITLE = stubrun.language()["texts"]["error.title"]
ABORT, RETRY, IGNORE = 101, 102, 103
MESSAGE, SYSTEM_TEXT, DETAIL1, DETAIL2 = 104, 105, 106, 107


def error_dialogs(records, code):
    """The error dialog's window records that show the message of ``code``."""
    tag = "ZRK%03d" % code
    return [w for w in winenv.window_records(records, ERROR_TITLE)
            if tag in (winenv.control(w, MESSAGE) or {}).get("text", "")]


def abort_script(code):
    return ['click id=%d has="ZRK%03d" closes' % (ABORT, code), "exit code=0"]


def without_target(files):
    return [(name, content, options - {"target"}) for name, content, options in files]


def not_a_program(files):
    return [(name, b"MZ is all this has of a program.\r\n" if "target" in options else content, options)
            for name, content, options in files]


class AbortOnlyFailures(unittest.TestCase):
    # (what, error code, files, flip a bit after the header,
    #  detail 1 as a function of (package, QIB directory), whether files were extracted)
    CASES = [
        ("no target", 41, without_target(package_files()), False, lambda package, qib: "", True),
        ("target is not a program", 42, not_a_program(package_files()), False,
         lambda package, qib: qib + r"\bin\APP.EXE", True),
        ("one flipped bit", 13, package_files(), True, lambda package, qib: package.windows, False),
    ]

    def test_dialog_abort_and_clean_up(self):
        for what, code, files, flip, detail1, extracted in self.CASES:
            with self.subTest(what):
                package = stubrun.build_package(self, files, title="Broken")
                if flip:
                    # A byte of the second record's imploded data.
                    package.flip_bit(package.layout["records"][1][0] + 60, bit=3)
                case = RunCase(self)
                self.assertEqual(case.run(package, script=abort_script(code)), 0)

                dialogs = error_dialogs(case.records, code)
                self.assertTrue(dialogs, "no dialog of error %d" % code)
                dialog = dialogs[0]
                self.assertEqual(winenv.control(dialog, MESSAGE)["text"], stubrun.message(code))
                self.assertEqual([winenv.control(dialog, b)["enabled"] for b in (ABORT, RETRY, IGNORE)],
                                 [True, False, False])
                self.assertEqual(dialog["focus"], ABORT)

                renames = stubrun.pending_renames()
                self.assertFalse(case.record_exists(), "a target ran")
                # Whatever was extracted went again with its directory.
                self.assertEqual(stubrun.qib_dirs(), set())
                if extracted:
                    qib_dir = renames[0][0]
                    self.assertRegex(qib_dir.rpartition("\\")[2], stubrun.QIB_NAME)
                    self.assertEqual(renames, registrations(qib_dir, [name for name, _, _ in files]))
                else:
                    self.assertEqual(renames, [])
                    qib_dir = None
                self.assertEqual(winenv.control(dialog, DETAIL1)["text"], detail1(package, qib_dir))
                self.assertEqual(winenv.control(dialog, DETAIL2)["text"], "")


if __name__ == "__main__":
    unittest.main()
