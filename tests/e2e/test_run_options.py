"""Whole runs with the launcher's slash options: the /D directory that goes
at the next reboot, the registry values behind /D 0001 and /S 0002, and the
companion program started in place of the special target name with the
package's source directory and path."""

import shutil
import unittest

import winenv
import stubrun
from test_run_temp import RunCase, package_files, registrations

TEMP = winenv.windows_temp_dir()
# A directory a launcher asks to be removed; it need not exist.
CLEANUP_DIR = TEMP + r"\zerud-launcher"


def cleanup_registrations(directory):
    return stubrun.deletions([directory, directory + r"\Drasket.exe", directory])


def companion_files(target_name):
    """The special target (which must not run) and its companion program
    beside it, both the target fixture."""
    directory = target_name.rpartition("\\")[0]
    return [
        ("readme.txt", b"companion package\r\n", set()),
        (target_name, stubrun.TARGET, {"target"}),
        ((directory + "\\" if directory else "") + "QIB_ZAR_32.EXE", stubrun.TARGET, {"imploded"}),
    ]


class CleanupDirectoryOption(unittest.TestCase):
    # (what, command line, registry values)
    CASES = [
        ("/D with a path", "/D " + CLEANUP_DIR, {}),
        ("/D 0001 from the registry", "/D 0001", {"0001": CLEANUP_DIR}),
    ]

    def test_directory_and_its_program_are_registered_last(self):
        files = package_files()
        package = stubrun.build_package(self, files, title="Options")
        for what, cmdline, registry in self.CASES:
            with self.subTest(what):
                case = RunCase(self)
                with stubrun.registry_options(registry):
                    self.assertEqual(case.run(package, cmdline=cmdline), 0)
                # The extraction's own registrations, then the three of /D.
                extracted = registrations(case.record()["listed_dir"], [name for name, _, _ in files])
                self.assertEqual(stubrun.pending_renames(), extracted + cleanup_registrations(CLEANUP_DIR))


class CompanionProgram(unittest.TestCase):
    # (what, target name, command line, registry values,
    #  expected source directory, expected source package; None: the
    #  stub's current directory and the package itself)
    CASES = [
        ("no options", "qib_zar.exe", None, {}, None, None),
        ("any letter case, in a sub-directory", r"tools\Qib_Zar.EXE", None, {}, None, None),
        ("/S gives the directory too", "QIB_ZAR.EXE", r"/S C:\From There\setup.exe", {},
         r"C:\From There", r"C:\From There\setup.exe"),
        # A value runs up to the next option's slash, blank included.
        ("/O and /S", "qib_zar.exe", r"/O D:\source /S D:\source\pkg.exe", {}, "D:\\source ", r"D:\source\pkg.exe"),
        ("/S 0002 and /D 0001 from the registry", "qib_zar.exe", "/D 0001 /S 0002",
         {"0001": CLEANUP_DIR, "0002": r"C:\Registry Source\setup.exe"},
         r"C:\Registry Source", r"C:\Registry Source\setup.exe"),
    ]

    def test_companion_is_started_hidden_and_not_waited_for(self):
        for what, target, cmdline, registry, source_dir, source_package in self.CASES:
            with self.subTest(what):
                package = stubrun.build_package(self, companion_files(target), title="Companion")
                case = RunCase(self)
                # The first companion sleeps far longer than the stub needs to
                # end; the stub must not wait for it.
                sleep_ms = 5000 if what == self.CASES[0][0] else 0
                with stubrun.registry_options(registry):
                    self.assertEqual(case.run(package, cmdline=cmdline, sleep_ms=sleep_ms,
                                              list_dir=".." if "\\" in target else "."), 0)
                record = stubrun.wait_for_record_key(case.record_path, "start_unix_ms")
                if sleep_ms:
                    self.assertNotIn("end_unix_ms", record, "the stub waited for the companion")

                qib_dir = record["listed_dir"]
                directory = qib_dir + ("\\tools" if "\\" in target else "")
                self.assertEqual(record["current_dir"], directory)
                self.assertEqual(record["module"].lower(), (directory + r"\QIB_ZAR_32.EXE").lower())
                self.assertEqual(record["command_line"], 'QIB_ZAR_32.EXE "%s" "%s"' % (
                    source_dir if source_dir is not None else case.dir,
                    source_package if source_package is not None else package.windows))
                self.assertEqual(record["show_window"], "0")  # SW_HIDE

                renames = stubrun.pending_renames()
                if "0001" in registry:
                    self.assertEqual(renames[-3:], cleanup_registrations(CLEANUP_DIR))
                else:
                    self.assertNotIn(r"\Drasket.exe", str(renames))
                # Let the companion end before its directory goes.
                stubrun.wait_for_record_key(case.record_path, "end_unix_ms")

    def test_a_quoted_program_name_ends_at_its_closing_quote(self):
        # The option right after the quote is read, as the C run-time and
        # Windows read the line.
        package = stubrun.build_package(self, companion_files("qib_zar.exe"), title="Companion")
        case = RunCase(self)
        self.assertEqual(case.run(package, cmdline=r'"package.exe"/S C:\z.exe', whole_cmdline=True), 0)
        record = stubrun.wait_for_record_key(case.record_path, "end_unix_ms")
        self.assertEqual(record["command_line"], r'QIB_ZAR_32.EXE "C:" "C:\z.exe"')


if __name__ == "__main__":
    unittest.main()
