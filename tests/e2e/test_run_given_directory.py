"""The directory /T names, as a deployment tool gives it.

A /T that does not exist yet is made with its parents, for a TEMP package
as for one that offers a directory, also when written with slashes.

A /T directory prepared by someone else for a package that offers a
directory, run quietly as a deployment tool runs it (/Q /T /L): a second
name (hard link) of a file of theirs where a packaged file goes, a
directory link where a packaged directory goes, and a version.dll of
theirs where the target would load it.

Under Wine every process has an elevated token, and the rights Wine shows
are made from the Unix owner and mode. So a /T that others may write (mode
0777) is what an elevated run refuses; a /T that only the run's user may
write (0755) stands in for what an unelevated run, which is not refused,
meets: there the links are replaced, never written through. Wine shows a
hard link (two names) but removes a directory link's target instead of the
link: the stub then stops with error 18 before anything is written behind
the link; on Windows the link is replaced (shown through the seam by the
unit tests, with the decisions for an unelevated token).

In every row nothing outside /T is written or deleted, the planted library
is never loaded by the target from elsewhere, and the run ends with the
exit code the row gives."""

import os
import shutil
import unittest

import winenv
import stubrun
from test_run_planted import OVERRIDES
from test_run_temp import RunCase, package_files

FAILED = 1603
PRECIOUS = b"the user's own file\r\n"


class PreparedDirectory(unittest.TestCase):
    def prepare(self, mode):
        """A run case with /T at ``case.dir\\given`` of ``mode``, and the
        preparer's own files beside it: a file, and a directory holding a
        planted version.dll."""
        case = RunCase(self)
        given = case.dir + "\\given"
        unix = winenv.prefix_path(given)
        os.makedirs(unix)
        os.chmod(unix, mode)
        own = winenv.prefix_path(case.dir + "\\own")
        os.makedirs(own)
        with open(os.path.join(own, "victim.txt"), "wb") as f:
            f.write(PRECIOUS)
        shutil.copy(stubrun.PLANTED_DLL, os.path.join(own, "version.dll"))
        return case, given, unix, own

    def run_quietly(self, case, given):
        package = stubrun.build_package(self, package_files(), title="Prepared", directory="C:\\Prepared Offered",
                                        flags=stubrun.EXIT_CODE | stubrun.NO_REBOOT_DELETE)
        log = case.dir + "\\run.log"
        exit_code = case.run(package, cmdline='/Q /T "%s" /L "%s"' % (given, log), list_dir=".",
                             env={"ZERUD_FIXTURE_LOAD": "version.dll", "WINEDLLOVERRIDES": OVERRIDES})
        with open(winenv.prefix_path(log), encoding="cp1252") as f:
            return package, exit_code, f.read()

    def assert_own_files_untouched(self, own):
        with open(os.path.join(own, "victim.txt"), "rb") as f:
            self.assertEqual(f.read(), PRECIOUS)
        self.assertEqual(sorted(os.listdir(own)), ["version.dll", "victim.txt"])
        self.assertFalse(os.path.exists(os.path.join(own, "version.dll.loaded")), "the planted library was loaded")

    def test_a_directory_others_may_write_is_refused_by_an_elevated_run(self):
        case, given, unix, own = self.prepare(0o777)
        os.link(os.path.join(own, "victim.txt"), os.path.join(unix, "readme.txt"))
        os.symlink(own, os.path.join(unix, "docs"))
        os.makedirs(os.path.join(unix, "bin"))
        shutil.copy(stubrun.PLANTED_DLL, os.path.join(unix, "bin", "version.dll"))
        _, exit_code, logged = self.run_quietly(case, given)
        self.assertEqual(exit_code, FAILED)
        self.assertIn("refused for an elevated run: users who are not administrators may change files in %s\n"
                      % given, logged)
        self.assertIn("error 47: " + stubrun.message(47), logged)
        self.assertFalse(case.record_exists(), "the target ran")
        self.assertEqual(sorted(os.listdir(unix)), ["bin", "docs", "readme.txt"])
        self.assertEqual(os.listdir(os.path.join(unix, "bin")), ["version.dll"])
        self.assert_own_files_untouched(own)

    def test_a_hard_link_where_a_file_goes_is_replaced(self):
        case, given, unix, own = self.prepare(0o755)
        os.link(os.path.join(own, "victim.txt"), os.path.join(unix, "readme.txt"))
        package, exit_code, logged = self.run_quietly(case, given)
        self.assertEqual(exit_code, 0)
        self.assertIn("end_unix_ms", case.record())
        self.assertIn("replaced a file with other names (hard links), not written through: %s\\readme.txt\n" % given,
                      logged)
        readme = os.path.join(unix, "readme.txt")
        self.assertEqual(os.stat(readme).st_nlink, 1)
        with open(readme, "rb") as f:
            self.assertEqual(f.read(), package.files["readme.txt"])
        self.assert_own_files_untouched(own)

    def test_a_directory_link_to_a_planted_library_sends_nothing_behind_it(self):
        # The target's own directory is a link to the preparer's, where the
        # planted version.dll waits to be loaded by the target.
        case, given, unix, own = self.prepare(0o755)
        os.symlink(own, os.path.join(unix, "bin"))
        _, exit_code, logged = self.run_quietly(case, given)
        self.assertEqual(exit_code, FAILED)
        # Wine removes a link's target, which is not empty, never the link.
        self.assertIn("error 18: " + stubrun.message(18), logged)
        self.assertIn("%s\\bin" % given, logged)
        self.assertFalse(case.record_exists(), "the target ran")
        self.assertEqual(os.readlink(os.path.join(unix, "bin")), own)
        self.assert_own_files_untouched(own)


class MissingDirectory(unittest.TestCase):
    def test_a_missing_directory_is_made_for_a_temp_package_also_written_with_slashes(self):
        for written in ("backslashes", "slashes"):
            with self.subTest(written):
                case = RunCase(self)
                given = case.dir + "\\new dir\\deeper"
                typed = given.replace("\\", "/") if written == "slashes" else given
                package = stubrun.build_package(self, package_files(), title="Missing", flags=stubrun.EXIT_CODE)
                exit_code = case.run(package, cmdline='/Q /T "%s"' % typed, env={"ZERUD_FIXTURE_EXIT_CODE": "5"})
                self.assertEqual(exit_code, 5)
                qib_dir, _, sub = case.record()["current_dir"].rpartition("\\")
                self.assertEqual(sub, "bin")
                parent, _, name = qib_dir.rpartition("\\")
                self.assertEqual(parent.lower(), given.lower())
                self.assertRegex(name, stubrun.QIB_NAME)
                # The run's own directory went; the one /T named stays.
                self.assertEqual(os.listdir(winenv.prefix_path(given)), [])


if __name__ == "__main__":
    unittest.main()
