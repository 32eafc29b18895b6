"""What a deployment tool sees of a package run: with archive flag bit 16
the stub's exit code is the target's own, 1602 when the user cancels and
1603 when the run fails; without it always 0. With bit 17 the header's last
string holds the target's arguments; without it the string stays ignored.
Unattended runs (/Q quiet, /P progress only, /T where, /L log), watched by
the UI driver, which records every top-level window the stub and the
processes it starts show."""

import os
import shutil
import signal
import threading
import time
import unittest

import winenv
import stubrun
from test_choose_directory import CANCEL, EXTRACT
from test_run_errors import ABORT
from test_run_temp import RunCase, package_files

CANCELLED, FAILED = 1602, 1603


class ExitCodes(unittest.TestCase):
    def run_package(self, flags, script=(), directory="TEMP", target_exit=0, damaged=False):
        package = stubrun.build_package(self, package_files(), title="Deploy", flags=flags, directory=directory)
        if damaged:
            # A byte of the second record's imploded data.
            package.flip_bit(package.layout["records"][1][0] + 60, bit=3)
        case = RunCase(self)
        exit_code = case.run(package, script=script, env={"ZERUD_FIXTURE_EXIT_CODE": str(target_exit)})
        return exit_code, case

    def test_the_targets_exit_code_passes_through(self):
        for target_exit in (1603, 0, 7):
            for flags, expected in ((stubrun.EXIT_CODE, target_exit), (0, 0)):
                with self.subTest(target_exit=target_exit, flags=flags):
                    exit_code, case = self.run_package(flags, target_exit=target_exit)
                    self.assertEqual(exit_code, expected)
                    self.assertIn("end_unix_ms", case.record())
                    self.assertEqual(stubrun.qib_dirs(), set())

    def test_cancel_and_failure(self):
        # Cancel in the Extraction Directory dialog; a damaged package.
        cancel = ["click id=%d ctl=%d closes" % (CANCEL, EXTRACT)]
        abort13 = ['click id=%d has="ZRK013" closes' % ABORT]
        for what, script, directory, damaged, expected in (
                ("Cancel", cancel, "C:\\Deploy Test", False, CANCELLED),
                ("damaged", abort13, "TEMP", True, FAILED)):
            for flags in (stubrun.EXIT_CODE, 0):
                with self.subTest(what, flags=flags):
                    exit_code, case = self.run_package(flags, script, directory, damaged=damaged)
                    self.assertEqual(exit_code, expected if flags else 0)
                    self.assertFalse(case.record_exists(), "the target ran")


# Many empty files keep the stub busy in the middle of its extraction; the
# run is frozen there for a while (SIGSTOP), so that the driver, which looks
# every 50 ms, sees whatever window the run shows at that point. A frozen
# program cannot answer the driver's reading: its windows are reported as
# unanswered (winenv.shown_windows).
PAUSE_FILES = 1000
FROZEN_SECONDS = 3.0  # a loaded machine has been seen to miss a window in one second


def lasting_files():
    return package_files() + [("pause\\%04d.txt" % i, b"", set()) for i in range(PAUSE_FILES)]


def is_driver(pid):
    """Whether the Wine process ``pid`` is the UI driver, whose command line
    names the package too."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"uidriver" in f.read().lower()
    except OSError:
        return False


def run_frozen_midway(case, package, extract_dir, while_frozen=None, **kwargs):
    """Runs the package under the driver; as soon as the first empty file
    exists under ``extract_dir`` (a Windows path) the stub is stopped for
    FROZEN_SECONDS, and ``while_frozen()`` (if given) runs meanwhile.
    Returns the exit code."""
    outcome = {}

    def drive():
        try:
            outcome["exit_code"] = case.run(package, **kwargs)
        except BaseException as e:  # passed on below
            outcome["error"] = e

    marker = os.path.join(winenv.prefix_path(extract_dir), "pause", "0000.txt")
    run = threading.Thread(target=drive)
    run.start()
    frozen = False
    try:
        while run.is_alive() and not os.path.exists(marker):
            time.sleep(0.001)
        # The stub's command line is the one the driver gave it: "package.exe ...".
        processes = [pid for pid in winenv.windows_processes("package.exe") if not is_driver(pid)]
        for pid in processes:
            os.kill(pid, signal.SIGSTOP)
        frozen = bool(processes)
        try:
            if while_frozen and frozen:
                while_frozen()
            time.sleep(FROZEN_SECONDS)
        finally:
            for pid in processes:
                os.kill(pid, signal.SIGCONT)
    finally:
        run.join()
    if "error" in outcome:
        raise outcome["error"]
    case.test.assertTrue(frozen, "the run ended before it could be frozen midway")
    return outcome["exit_code"]


def dialogs(records):
    return [w for w in winenv.shown_windows(records) if w["class"] == "#32770"]


class Unattended(unittest.TestCase):
    def test_quiet_run_into_a_given_directory_shows_nothing_and_passes_the_targets_code_on(self):
        given = "C:\\some dir"
        self.addCleanup(shutil.rmtree, winenv.prefix_path(given), True)
        shutil.rmtree(winenv.prefix_path(given), True)
        offered = "C:\\Deploy Offered"
        package = stubrun.build_package(self, lasting_files(), title="Deploy", directory=offered,
                                        flags=stubrun.NO_REBOOT_DELETE)
        case = RunCase(self)
        log = case.dir + "\\deploy.log"
        exit_code = run_frozen_midway(case, package, given, cmdline='/Q /T "%s" /L %s' % (given, log),
                                      list_dir=".", env={"ZERUD_FIXTURE_EXIT_CODE": "7"}, timeout=120)
        self.assertEqual(exit_code, 7)
        self.assertEqual(winenv.shown_windows(case.records), [])
        record = case.record()
        self.assertEqual(record["current_dir"].lower(), (given + "\\bin").lower())
        self.assertIn("end_unix_ms", record)
        with open(os.path.join(winenv.prefix_path(given), "docs", "guide.txt"), "rb") as f:
            self.assertEqual(f.read(), package.files["docs\\guide.txt"])
        self.assertEqual(len(os.listdir(os.path.join(winenv.prefix_path(given), "pause"))), PAUSE_FILES)
        self.assertFalse(os.path.exists(winenv.prefix_path(offered)))
        with open(winenv.prefix_path(log), encoding="cp1252") as f:
            logged = f.read()
        guide = len(package.files["docs\\guide.txt"])
        for line in ("unattended: the Extraction Directory dialog is not shown; answered Extract with " + given,
                     "extraction directory: " + given,
                     "file written: %s\\docs\\guide.txt (%d bytes)" % (given, guide),
                     "target: APP.EXE", "target directory: %s\\bin" % given, "target started as a process",
                     "target ended with exit code 7", "end: succeeded, exit code 7"):
            self.assertIn(line + "\n", logged)

    def test_quiet_damaged_package_shows_nothing_fails_and_logs_error_13(self):
        package = stubrun.build_package(self, package_files(), title="Deploy")
        package.flip_bit(package.layout["records"][1][0] + 60, bit=3)
        case = RunCase(self)
        exit_code = case.run(package, cmdline='/Q /L "setup log.txt"')  # in the current directory
        self.assertEqual(exit_code, FAILED)
        self.assertEqual(winenv.shown_windows(case.records), [])
        self.assertFalse(case.record_exists(), "the target ran")
        with open(winenv.prefix_path(case.dir + "\\setup log.txt"), encoding="cp1252") as f:
            logged = f.read()
        self.assertIn("error 13: " + stubrun.message(13), logged)
        self.assertIn("end: failed, exit code 1603\n", logged)

    def test_progress_only_shows_the_progress_window_and_no_dialog(self):
        # A package that offers a directory: the dialog is answered with it.
        case = RunCase(self)
        offered = case.dir + "\\Offered"
        package = stubrun.build_package(self, lasting_files(), title="Deploy", directory=offered,
                                        flags=stubrun.NO_REBOOT_DELETE)
        exit_code = run_frozen_midway(case, package, offered, cmdline="/P", env={"ZERUD_FIXTURE_EXIT_CODE": "3"},
                                      timeout=120)
        self.assertEqual(exit_code, 3)
        windows = winenv.shown_windows(case.records)
        self.assertTrue([w for w in windows if w["class"] == "ZERUD32"], "no progress window")
        self.assertEqual(dialogs(case.records), [])
        self.assertEqual(case.record()["current_dir"].lower(), (offered + "\\bin").lower())


class TargetArguments(unittest.TestCase):
    def test_the_last_string_is_the_targets_arguments_only_with_bit_17(self):
        arguments = '/quiet /log "C:\\Deploy Logs\\setup.log" café'
        # A name with a blank is quoted, so that it stays the program's own
        # first argument; the program is started by its full path.
        for flags, target, command_line in (
                (stubrun.TARGET_ARGS, "bin\\app.exe", "APP.EXE " + arguments),
                (0, "bin\\app.exe", "APP.EXE"),
                (stubrun.TARGET_ARGS, "bin\\Setup Tool.exe", '"SETUP TOOL.EXE" ' + arguments)):
            with self.subTest(flags=flags, target=target):
                package = stubrun.build_package(self, package_files(target), flags=flags, skipped_text=arguments)
                case = RunCase(self)
                self.assertEqual(case.run(package), 0)
                record = case.record()
                self.assertEqual(record["command_line"], command_line)
                self.assertEqual(record["current_dir"].rpartition("\\")[2], "bin")
                self.assertEqual(record["module"].lower(), (record["current_dir"] + "\\" + target.partition("\\")[2]).lower())


if __name__ == "__main__":
    unittest.main()
