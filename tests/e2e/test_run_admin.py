"""What administrators ask of a package's command line: /A hands the rest
of the line to the target, after the package's own arguments; /X DIR
extracts into DIR and does nothing else; /? and /H show the switches, in a
message box or on the console the package was started from; under /Q a
console target starts without a console window. Windows are watched by the
UI driver, also those whose program does not answer it."""

import os
import shutil
import unittest

import winenv
import stubrun
from test_run_deployment import dialogs
from test_run_temp import RunCase, package_files

OK = 1  # the message box's button


def clear_directory(test, windows_dir):
    unix = winenv.prefix_path(windows_dir)
    shutil.rmtree(unix, True)
    test.addCleanup(shutil.rmtree, unix, True)
    return unix


def read_log(windows_path):
    with open(winenv.prefix_path(windows_path), encoding="cp1252") as f:
        return f.read()


class AddedArguments(unittest.TestCase):
    def test_the_rest_of_the_line_follows_the_packages_arguments_exactly(self):
        added = 'ALLUSERS=1 /norestart "a b"'
        for flags, packaged, command_line in ((stubrun.TARGET_ARGS, "/packaged", "APP.EXE /packaged " + added),
                                              (0, None, "APP.EXE " + added)):
            with self.subTest(packaged=packaged):
                package = stubrun.build_package(self, package_files(), flags=flags, skipped_text=packaged)
                case = RunCase(self)
                self.assertEqual(case.run(package, cmdline="/Q /A " + added), 0)
                self.assertEqual(case.record()["command_line"], command_line)
                self.assertEqual(winenv.shown_windows(case.records), [])
                self.assertEqual(stubrun.qib_dirs(), set())


class ExtractOnly(unittest.TestCase):
    def run_extract_only(self, directory, options, out="C:\\out dir"):
        """Runs a package that would unpack into ``directory`` with /X ``out``
        and ``options``; returns the run, the package and the log."""
        out_unix = clear_directory(self, out)
        package = stubrun.build_package(self, package_files(), title="Extract", directory=directory,
                                        flags=stubrun.EXIT_CODE)
        case = RunCase(self)
        log = case.dir + "\\x.log"
        exit_code = case.run(package, cmdline='%s /X "%s" /L %s' % (options, out, log))
        return exit_code, case, package, out_unix, read_log(log)

    def test_every_file_goes_into_the_directory_and_nothing_runs_or_is_registered(self):
        offered = "C:\\Admin Offered"
        clear_directory(self, offered)
        for directory, options in (("TEMP", "/Q"), (offered, "/P"), (offered, "")):
            with self.subTest(directory=directory, options=options):
                exit_code, case, package, out, logged = self.run_extract_only(directory, options)
                self.assertEqual(exit_code, 0)
                self.assertFalse(case.record_exists(), "the target ran")
                for name, content in package.files.items():
                    with open(os.path.join(out, *name.split("\\")), "rb") as f:
                        self.assertEqual(f.read(), content, name)
                self.assertTrue(os.path.isdir(out), "the directory went")
                self.assertEqual(stubrun.pending_renames(), [])
                self.assertEqual(stubrun.qib_dirs(), set())
                self.assertFalse(os.path.exists(winenv.prefix_path(offered)))
                self.assertEqual(dialogs(case.records), [])
                if options == "/Q":
                    self.assertEqual(winenv.shown_windows(case.records), [])
                for line in ("extraction directory: C:\\out dir", "extract only: the target is not started",
                             "end: succeeded, exit code 0"):
                    self.assertIn(line + "\n", logged)
                self.assertNotIn("registered for deletion at reboot", logged)

    def test_a_link_in_the_way_is_treated_as_for_t(self):
        # Whatever /T does with a directory that a link leads elsewhere,
        # /X does the same: both take the one path of a given directory.
        elsewhere = "C:\\admin elsewhere"
        elsewhere_unix = clear_directory(self, elsewhere)
        os.makedirs(elsewhere_unix)
        link = "C:\\admin link"
        link_unix = winenv.prefix_path(link)
        if os.path.lexists(link_unix):
            os.remove(link_unix)
        os.symlink(elsewhere_unix, link_unix)
        self.addCleanup(os.remove, link_unix)
        outcomes = []
        for option in ("/T", "/X"):
            package = stubrun.build_package(self, package_files(), directory="C:\\Admin Offered",
                                            flags=stubrun.NO_REBOOT_DELETE)
            case = RunCase(self)
            exit_code = case.run(package, cmdline='/Q %s "%s\\sub"' % (option, link))
            written = os.path.exists(os.path.join(elsewhere_unix, "sub", "readme.txt"))
            outcomes.append((exit_code == 0, written))
            shutil.rmtree(os.path.join(elsewhere_unix, "sub"), True)
        # Extracted or refused, /X never stops halfway where /T does not.
        self.assertIn(outcomes[0], ((True, True), (False, False)))
        self.assertEqual(outcomes[0], outcomes[1], "/T then /X: (succeeded, written behind the link)")

    def test_without_a_directory_nothing_is_extracted_or_started(self):
        package = stubrun.build_package(self, package_files(), flags=stubrun.EXIT_CODE)
        case = RunCase(self)
        log = case.dir + "\\x.log"
        self.assertEqual(case.run(package, cmdline="/Q /L %s /X" % log), 1603)
        self.assertFalse(case.record_exists(), "the target ran")
        self.assertEqual(stubrun.qib_dirs(), set())
        self.assertIn("error 47: " + stubrun.message(47), read_log(log))


def help_lines(name):
    strings = stubrun.language(name)["strings"]
    return [strings[offset] for offset in range(171, 181)]


class Help(unittest.TestCase):
    def test_the_box_shows_every_switch_in_the_users_language(self):
        for name, locale, switch in (("English", None, "/?"), ("German", "de_DE.UTF-8", "/h")):
            with self.subTest(name):
                package = stubrun.build_package(self, package_files())
                case = RunCase(self)
                lines = help_lines(name)
                script = ['click id=%d has="%s" closes' % (OK, lines[5]), "exit code=0"]
                exit_code = case.run(package, script=script, cmdline=switch, no_console=True, locale=locale)
                self.assertEqual(exit_code, 0)
                boxes = dialogs(case.records)
                self.assertTrue(boxes, "no box")
                texts = [c["text"] for c in boxes[0]["controls"]]
                self.assertIn("\r\n".join(lines), texts)
                self.assertEqual(boxes[0]["title"], stubrun.language(name)["strings"][100])
                self.assertFalse(case.record_exists(), "the target ran")
                self.assertEqual(stubrun.qib_dirs(), set())

    def test_quiet_help_shows_nothing_and_does_nothing_else(self):
        out = "C:\\admin help out"
        out_unix = clear_directory(self, out)
        package = stubrun.build_package(self, package_files())
        case = RunCase(self)
        self.assertEqual(case.run(package, cmdline='/Q /? /X "%s"' % out, no_console=True), 0)
        self.assertEqual(winenv.shown_windows(case.records), [])
        self.assertFalse(os.path.exists(out_unix))
        self.assertFalse(case.record_exists(), "the target ran")
        self.assertEqual(stubrun.qib_dirs(), set())

    def test_started_from_a_console_it_writes_there(self):
        package = stubrun.build_package(self, package_files())
        case = RunCase(self)
        cmd = winenv.prefix_path("C:\\windows\\system32\\cmd.exe")
        run = winenv.run_windows(cmd, ["/c", package.windows + " /?"], cwd=case.dir, timeout=60)
        self.assertEqual(run[0], 0)
        self.assertEqual(run[1].decode("cp1252"), "\r\n" + "".join(line + "\r\n" for line in help_lines("English")))
        self.assertEqual(stubrun.qib_dirs(), set())


class ConsoleTarget(unittest.TestCase):
    def test_quiet_starts_a_console_target_without_any_window(self):
        files = package_files("bin\\tool.exe")
        files[-1] = ("bin\\tool.exe", winenv.fixture("fixture_console_target"), {"target"})
        package = stubrun.build_package(self, files, title="Console")
        for options in ("/Q", ""):
            with self.subTest(options or "no option"):
                case = RunCase(self)
                log = case.dir + "\\console.log"
                # Started as from the desktop, the stub has no console the
                # target could share; every process's windows are watched.
                exit_code = case.run(package, cmdline=options + " /L " + log, sleep_ms=2500, no_console=True,
                                     every_process=True)
                self.assertEqual(exit_code, 0)
                self.assertIn("end_unix_ms", case.record())
                consoles = [w for w in winenv.shown_windows(case.records) if w["class"] == "WineConsoleClass"]
                started_hidden = "quiet: a console program, started without a console window\n"
                if options:
                    self.assertEqual(winenv.shown_windows(case.records), [])
                    self.assertIn(started_hidden, read_log(log))
                else:
                    self.assertNotIn(started_hidden, read_log(log))
                    # The watch does see a console window where one is made.
                    self.assertTrue(consoles, "no console window without /Q")


if __name__ == "__main__":
    unittest.main()
