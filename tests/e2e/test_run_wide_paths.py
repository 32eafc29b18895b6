"""Paths in any language, and the command line and the log as a deployment
run as SYSTEM meets them, with zerud64.exe on a code page 1252 system (a
UTF-8 Unix locale, without which Wine cannot make non-ASCII names):

- look-alikes that best fit would make of the command line (fullwidth
  letters, backslashes, dots, quotes and slashes) neither redirect the files
  nor inject an option;
- /T and /L in Cyrillic and in Chinese work, through the wide calls;
- a package in a folder, or under a name, and a Temp that the ANSI code
  page cannot hold run to their target;
- the log: a title and target arguments with line breaks give one line per
  event; a hard link at the /L path is refused, a link to a directory
  there cannot be opened (the run goes on, standard error says so); the
  log's folder replaced by a link while the target runs receives nothing,
  every line going to the file opened at the start. (Wine shows no
  symbolic link to a file as a link: that row is a host test,
  tests/unit/run_log_test.cpp.)"""

import os
import re
import shutil
import unittest

import winenv
import stubrun
from test_run_temp import RunCase, package_files

LOCALE = "C.UTF-8"
TIMED_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [^\r\n]+\r$")


def log_lines(unix_path):
    with open(unix_path, "rb") as f:
        return f.read().decode("utf-8", errors="replace").split("\n")[:-1]


def wide_record(case):
    with open(winenv.prefix_path(case.record_path), encoding="utf-8") as f:
        return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)


class Work:
    """A directory of the test's own in the prefix: Windows and Unix paths."""

    def __init__(self, test, tag):
        self.windows = winenv.fresh_temp_dir(tag)
        self.unix = winenv.prefix_path(self.windows)
        test.addCleanup(shutil.rmtree, self.unix, True)

    def win(self, *parts):
        return "\\".join((self.windows,) + parts)

    def path(self, *parts):
        return os.path.join(self.unix, *parts)

    def tree(self):
        """Every path below, relative, with '/'."""
        found = set()
        for top, dirs, files in os.walk(self.unix):
            for name in dirs + files:
                found.add(os.path.relpath(os.path.join(top, name), self.unix))
        return found


class LookAlikes(unittest.TestCase):
    """What GetCommandLineA's best fit did: `＼．．` became `\\..`, `Ｖ` V,
    `＂` and `／` a quote and a slash. Read as Unicode they are themselves."""

    def run_case(self, package, cmdline):
        case = RunCase(self)
        exit_code = case.run(package, cmdline=cmdline, env={"ZERUD_FIXTURE_WIDE": "1"}, locale=LOCALE)
        return case, exit_code

    def test_a_fullwidth_letter_and_fullwidth_dots_name_their_own_directories(self):
        work = Work(self, "bestfit")
        os.makedirs(work.path("Vendor"))
        os.makedirs(work.path("deep"))
        package = stubrun.build_package(self, package_files(), title="Best fit", directory="C:\\Offered",
                                        flags=stubrun.NO_REBOOT_DELETE)
        for given, created in ((work.win("\uff36endor"), "\uff36endor"),
                               (work.win("deep", "sub\uff3c\uff0e\uff0e\uff3c\uff0e\uff0e\uff3cescaped"),
                                "deep/sub\uff3c\uff0e\uff0e\uff3c\uff0e\uff0e\uff3cescaped")):
            with self.subTest(given):
                case, exit_code = self.run_case(package, '/Q /T "%s"' % given)
                self.assertEqual(exit_code, 0)
                record = wide_record(case)
                self.assertEqual(record["wide_current_dir"], given + "\\bin")
                self.assertTrue(os.path.isfile(work.path(created, "readme.txt")))
                # Nothing where the look-alikes would have led.
                self.assertEqual(os.listdir(work.path("Vendor")), [])
                self.assertFalse(os.path.exists(work.path("escaped")))
                self.assertFalse(os.path.exists(os.path.join(os.path.dirname(work.unix), "escaped")))

    def test_a_fullwidth_quote_and_slash_inject_no_option(self):
        work = Work(self, "inject")
        stubrun.remove_qib_dirs(self)
        package = stubrun.build_package(self, package_files(), title="Inject")
        injected = work.win("injected")
        case, exit_code = self.run_case(package, '/Q /L x.log\uff02 \uff0fT \uff02%s' % injected)
        self.assertEqual(exit_code, 0)
        record = wide_record(case)
        # The files went to the Temp, as without /T: no /T was made of the
        # log's value.
        qib_dir = record["wide_current_dir"].rpartition("\\")[0]
        self.assertEqual(qib_dir.rpartition("\\")[0].lower(), winenv.windows_temp_dir().lower())
        self.assertEqual(work.tree(), set())
        self.assertEqual(os.listdir(winenv.prefix_path(case.dir)), ["target.record"])
        self.assertEqual(stubrun.qib_dirs(), set())


class UnicodeOptions(unittest.TestCase):
    """/T and /L in Cyrillic and in Chinese: used through the wide calls."""

    NAMES = [("Cyrillic", "\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438", "\u0436\u0443\u0440\u043d\u0430\u043b.log"),
             ("Chinese", "\u5b89\u88c5", "\u65e5\u5fd7.log")]

    def test_target_directory_and_log(self):
        package = stubrun.build_package(self, package_files(), title="Unicode options")
        offered = stubrun.build_package(self, package_files(), title="Offered", directory="C:\\Offered",
                                        flags=stubrun.NO_REBOOT_DELETE)
        for script, folder, log_name in self.NAMES:
            for kind, pkg in (("TEMP", package), ("offered directory", offered)):
                with self.subTest(script=script, package=kind):
                    work = Work(self, "unicode")
                    given = work.win(folder)
                    if kind == "TEMP":
                        os.makedirs(work.path(folder))
                    log = work.win(log_name)
                    case = RunCase(self)
                    exit_code = case.run(pkg, cmdline='/Q /T "%s" /L "%s"' % (given, log),
                                         env={"ZERUD_FIXTURE_WIDE": "1"}, locale=LOCALE)
                    self.assertEqual(exit_code, 0)
                    record = wide_record(case)
                    if kind == "TEMP":
                        qib_dir = record["wide_current_dir"].rpartition("\\")[0]
                        self.assertEqual(qib_dir.rpartition("\\")[0], given)
                        self.assertRegex(qib_dir.rpartition("\\")[2], stubrun.QIB_NAME)
                        self.assertEqual(os.listdir(work.path(folder)), [])  # cleaned up
                    else:
                        self.assertEqual(record["wide_current_dir"], given + "\\bin")
                    lines = log_lines(work.path(log_name))
                    self.assertIn(' /T "%s" /L "%s"' % (given, log), lines[0])
                    self.assertIn("extraction directory: " + given, "\n".join(lines))
                    self.assertTrue(lines[-1].endswith("end: succeeded, exit code 0\r"), lines[-1])


class PathsOutsideTheCodePage(unittest.TestCase):
    """A package in `…\\Zdeněk\\`, `…\\Загрузки\\` or named `安装.exe`, and a
    Temp in such a folder, run as any other: the stub's own path and the
    Temp path come through the wide calls (error 2 and error 17 before)."""

    LOCATIONS = [("Zden\u011bk", "setup.exe"), ("\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438", "setup.exe"),
                 ("Downloads", "\u5b89\u88c5.exe")]
    TEMPS = ["Temp Zden\u011bk", "\u0412\u0440\u0435\u043c\u0435\u043d\u043d\u044b\u0435", "\u4e34\u65f6"]

    def run_package(self, folder, name, temp=None):
        work = Work(self, "where")
        os.makedirs(work.path(folder))
        package = stubrun.build_package(self, package_files(), title="Anywhere", out_dir=work.path(folder),
                                        name=name)
        self.assertEqual(package.path, work.path(folder, name))
        case = RunCase(self)
        if temp is None:
            exit_code = case.run(package, env={"ZERUD_FIXTURE_WIDE": "1"}, locale=LOCALE)
            return exit_code, case, winenv.windows_temp_dir()
        temp_dir = work.win(temp)
        os.makedirs(work.path(temp))
        with stubrun.temp_variables(temp_dir):
            exit_code = case.run(package, env={"ZERUD_FIXTURE_WIDE": "1"}, locale=LOCALE)
        self.assertEqual(os.listdir(work.path(temp)), [])  # cleaned up
        return exit_code, case, temp_dir

    def test_each_location_and_temp_runs_to_the_target(self):
        rows = [(folder, name, None) for folder, name in self.LOCATIONS]
        rows += [("plain", "setup.exe", temp) for temp in self.TEMPS]
        rows += [(self.LOCATIONS[2][0], self.LOCATIONS[2][1], self.TEMPS[1])]
        for folder, name, temp in rows:
            with self.subTest(package=folder + "\\" + name, temp=temp):
                stubrun.remove_qib_dirs(self)
                exit_code, case, temp_dir = self.run_package(folder, name, temp)
                self.assertEqual(exit_code, 0)
                record = wide_record(case)
                self.assertIn("end_unix_ms", record)
                qib_dir = record["wide_current_dir"].rpartition("\\")[0]
                self.assertEqual(qib_dir.rpartition("\\")[0].lower(), temp_dir.lower())
                listed, _ = stubrun.listed_files(record)
                self.assertEqual(set(listed), {n for n, _, _ in package_files()})


class LogFile(unittest.TestCase):
    def test_line_breaks_in_the_title_and_the_arguments_stay_on_their_line(self):
        work = Work(self, "lines")
        package = stubrun.build_package(self, package_files(), title="Demo\r\n2026-01-01 00:00:00 end: forged\r",
                                        flags=stubrun.TARGET_ARGS, skipped_text="/a\r\n2026-01-01 00:00:00 forged")
        case = RunCase(self)
        exit_code = case.run(package, cmdline='/Q /L "%s"' % work.win("run.log"), locale=LOCALE)
        self.assertEqual(exit_code, 0)
        lines = log_lines(work.path("run.log"))
        self.assertGreater(len(lines), 10)
        for line in lines:
            self.assertRegex(line, TIMED_LINE)
            self.assertFalse(line.startswith("2026-01-01"), line)
        text = "\n".join(lines)
        self.assertIn("Demo<0D><0A>2026-01-01 00:00:00 end: forged<0D>", text)
        self.assertIn("/a<0D><0A>2026-01-01 00:00:00 forged", text)

    def test_a_hard_link_or_a_directory_link_at_the_log_path_gets_nothing_and_the_run_goes_on(self):
        package = stubrun.build_package(self, package_files(), title="Links")
        # (what, plants the link at the log path, what standard error says)
        rows = [("a hard link to another file", lambda work: os.link(work.path("victim.txt"), work.path("run.log")),
                 "refused: not a regular file with one link"),
                ("a symbolic link to a directory",
                 lambda work: os.symlink(work.path("victims"), work.path("run.log")), "cannot be opened")]
        for what, plant, said in rows:
            with self.subTest(what):
                work = Work(self, "loglink")
                with open(work.path("victim.txt"), "wb") as f:
                    f.write(b"the victim's own\r\n")
                os.makedirs(work.path("victims"))
                plant(work)
                record_path = work.win("target.record")
                run = winenv.run_windows(package.path, ["/Q", "/L", work.win("run.log")], cwd=work.windows,
                                         locale=LOCALE,
                                         env={"ZERUD_FIXTURE_RECORD": record_path, "ZERUD_FIXTURE_EXIT_CODE": "5"})
                self.assertEqual(run.exit_code, 5)
                self.assertIn("end_unix_ms", winenv.read_record(record_path))
                with open(work.path("victim.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"the victim's own\r\n")
                self.assertEqual(os.listdir(work.path("victims")), [])
                self.assertIn(("log %s %s" % (work.win("run.log"), said)).encode(), run.stderr)
                self.assertIn(b"the run goes on without a log", run.stderr)

    def test_the_logs_folder_replaced_by_a_link_while_the_target_runs_receives_nothing(self):
        package = stubrun.build_package(self, package_files(), title="Swapped")
        for attempt in range(10):
            with self.subTest(attempt=attempt):
                work = Work(self, "swap")
                os.makedirs(work.path("logs"))
                os.makedirs(work.path("elsewhere"))
                record_path = work.win("target.record")
                process = winenv.start_windows(
                    package.path, ["/Q", "/L", work.win("logs", "run.log")], cwd=work.windows, locale=LOCALE,
                    env={"ZERUD_FIXTURE_RECORD": record_path, "ZERUD_FIXTURE_SLEEP_MS": "400"})
                try:
                    # The target runs: the log was opened long before.
                    stubrun.wait_for_record_key(record_path, "start_unix_ms", timeout=60)
                    os.rename(work.path("logs"), work.path("logs.moved"))
                    os.symlink(work.path("elsewhere"), work.path("logs"))
                    self.assertEqual(process.wait(timeout=60), 0)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertEqual(os.listdir(work.path("elsewhere")), [])
                lines = log_lines(work.path("logs.moved", "run.log"))
                self.assertIn(" start: package ", lines[0])
                self.assertIn("target ended with exit code 0", "\n".join(lines))
                self.assertTrue(lines[-1].endswith("end: succeeded, exit code 0\r"), lines[-1])


if __name__ == "__main__":
    unittest.main()
