"""The run's own directory with whole stub processes under Wine: the way to
a /T directory held against another program's renames for as long as the
run lasts (a table of swap points, each sequenced on what the run makes),
many runs of one package at once in one Temp, a target's empty working
directory while another run starts, and the leftovers of killed runs.

The other user's program is the target fixture started on its own: it
waits for a name to appear, then renames the folder, as a program of the
folder's owner would. It has to be a Windows program: a Unix process's
rename under Wine passes by every Windows handle, held or not.
"""

import os
import random
import shutil
import signal
import time
import unittest
import zlib

import winenv
import stubrun
from test_run_options import companion_files
from test_run_temp import package_files

ATTACKER = stubrun.TARGET
REPEATS = 10
TARGET_EXIT = 7
ERROR_SHARING_VIOLATION = 32
FAILED_LOW_BITS = 1603 & 0xFF  # Wine's Unix status keeps 8 bits of the exit code


def own_files(package):
    return {name: (len(content), zlib.crc32(content)) for name, content in package.files.items()}


def tree(unix_dir):
    """Every path below ``unix_dir``, relative, with the contents of files."""
    found = {}
    for parent, dirs, files in os.walk(unix_dir):
        for name in dirs:
            found[os.path.relpath(os.path.join(parent, name), unix_dir)] = None
        for name in files:
            with open(os.path.join(parent, name), "rb") as f:
                found[os.path.relpath(os.path.join(parent, name), unix_dir)] = f.read()
    return found


def leftovers(unix_dir):
    return sorted(name for name in os.listdir(unix_dir) if name.lower().startswith(("qib", "~qib")))


class Place:
    """A /T directory two folders below a fresh folder of the Temp (the
    folder another user owns), and that user's own folder with three
    files, where a link would lead."""

    def __init__(self, test):
        self.base = winenv.fresh_temp_dir("swap")
        test.addCleanup(shutil.rmtree, winenv.prefix_path(self.base), True)
        self.dir = self.base + "\\vendor\\dir"
        os.makedirs(winenv.prefix_path(self.dir))
        self.victim = winenv.fresh_temp_dir("victim")
        test.addCleanup(shutil.rmtree, winenv.prefix_path(self.victim), True)
        for index in range(3):
            with open(os.path.join(winenv.prefix_path(self.victim), "mine%d.txt" % index), "wb") as f:
                f.write(b"the other user's file %d\n" % index)
        self.victim_before = tree(winenv.prefix_path(self.victim))
        self.target_record = self.base + "\\target.record"
        self.attacker_record = self.base + "\\attacker.record"
        self.log = self.base + "\\run.log"

    def start_attacker(self, wait_for, rename_from, rename_to, record=None):
        record = record or self.attacker_record
        env = {"ZERUD_FIXTURE_RECORD": record, "ZERUD_FIXTURE_WAIT_FOR": wait_for,
               "ZERUD_FIXTURE_RENAME_FROM": rename_from, "ZERUD_FIXTURE_RENAME_TO": rename_to}
        attacker = winenv.start_windows(ATTACKER, env=env)
        # It watches before the run begins: record written once it has
        # opened its record file, which it does before waiting.
        deadline = time.monotonic() + 30
        while not os.path.exists(winenv.prefix_path(record)):
            if time.monotonic() > deadline:
                raise AssertionError("the attacking program did not start")
            time.sleep(0.01)
        return attacker

    def run_stub(self, package, sleep_ms=1000, timeout=120):
        env = {"ZERUD_FIXTURE_RECORD": self.target_record, "ZERUD_FIXTURE_SLEEP_MS": str(sleep_ms),
               "ZERUD_FIXTURE_LIST": "..", "ZERUD_FIXTURE_EXIT_CODE": str(TARGET_EXIT)}
        result = winenv.run_windows(package.path, ["/Q", "/T", self.dir, "/L", self.log], env=env, timeout=timeout)
        return result.exit_code

    def log_text(self):
        with open(winenv.prefix_path(self.log), encoding="cp1252", errors="replace") as f:
            return f.read()

    def check_nothing_outside(self, test):
        """The other user's folder is as it was, nothing was made beside the
        /T directory, and no folder on the way was renamed."""
        test.assertEqual(tree(winenv.prefix_path(self.victim)), self.victim_before)
        test.assertEqual(sorted(os.listdir(winenv.prefix_path(self.base + "\\vendor"))), ["dir"])
        test.assertFalse(os.path.islink(winenv.prefix_path(self.dir)))


class SwapTable(unittest.TestCase):
    """Each row: where the other user's program strikes, and what the run
    ends with. A rename refused means no link can take the folder's place;
    the run then goes on undisturbed and ends with its target's code."""

    def setUp(self):
        self.package = stubrun.build_package(self, package_files(), title="Swap", flags=stubrun.NO_REBOOT_DELETE)
        stubrun.clear_pending_renames()

    def swap_row(self, wait_for_name, rename_from_name):
        for repeat in range(REPEATS):
            with self.subTest(repeat=repeat):
                place = Place(self)
                wait_for = {"qib": place.dir + "\\QIB*.tmp", "target": place.target_record}[wait_for_name]
                rename_from = {"dir": place.dir, "vendor": place.base + "\\vendor"}[rename_from_name]
                attacker = place.start_attacker(wait_for, rename_from, rename_from + ".old")
                exit_code = place.run_stub(self.package)
                attacker.wait(timeout=60)
                seen = winenv.read_record(place.attacker_record)
                record = winenv.read_record(place.target_record)

                # The swap came while the run lived, after its moment.
                self.assertNotEqual(seen["waited_for"], "timeout")
                self.assertLess(int(seen["renamed_unix_ms"]), int(record["end_unix_ms"]))
                if wait_for_name == "target":
                    self.assertGreaterEqual(int(seen["renamed_unix_ms"]), int(record["start_unix_ms"]))
                self.assertEqual(int(seen["renamed"]), ERROR_SHARING_VIOLATION)
                if seen["renamed"] == "0":  # what the other user would do next
                    os.symlink(winenv.prefix_path(place.victim), winenv.prefix_path(rename_from))

                self.assertEqual(exit_code, TARGET_EXIT)
                qib_dir = record["listed_dir"]
                self.assertEqual(qib_dir.rpartition("\\")[0].lower(), place.dir.lower())
                self.assertEqual(stubrun.listed_files(record)[0], own_files(self.package))
                self.assertTrue(record["module"].lower().startswith(qib_dir.lower() + "\\"))
                log = self.log_text_of(place)
                self.assertIn("removed " + qib_dir, log)
                self.assertNotIn("error ", log)
                self.assertEqual(stubrun.qib_dirs(winenv.prefix_path(place.dir)), set())
                place.check_nothing_outside(self)

    def log_text_of(self, place):
        return place.log_text()

    def test_dir_renamed_once_the_qib_directory_appears(self):
        self.swap_row("qib", "dir")

    def test_a_folder_above_dir_renamed_once_the_qib_directory_appears(self):
        self.swap_row("qib", "vendor")

    def test_dir_renamed_while_the_target_runs_before_the_clean_up(self):
        self.swap_row("target", "dir")

    def test_a_link_on_the_way_from_the_start_is_refused(self):
        # The swap made before the run: /T itself, or a folder above it, is
        # a link (a Unix link to a directory shows as a reparse point by its
        # name). Error 17 (exit 1603), the link's path in the log, nothing
        # written behind it, no target started.
        for linked in ("dir", "vendor"):
            with self.subTest(linked=linked):
                place = Place(self)
                if linked == "dir":
                    link = place.dir
                else:
                    link = place.base + "\\vendor"
                    os.makedirs(os.path.join(winenv.prefix_path(place.victim), "dir"))
                    place.victim_before = tree(winenv.prefix_path(place.victim))
                shutil.rmtree(winenv.prefix_path(link))
                os.symlink(winenv.prefix_path(place.victim), winenv.prefix_path(link))
                exit_code = place.run_stub(self.package)
                self.assertEqual(exit_code, FAILED_LOW_BITS)
                log = place.log_text()
                self.assertIn("error 17", log)
                self.assertIn(link, log)
                self.assertFalse(os.path.exists(winenv.prefix_path(place.target_record)))
                self.assertEqual(tree(winenv.prefix_path(place.victim)), place.victim_before)


def start_run(package, record, exit_code=0, sleep_ms=0, extra=None):
    """Starts a quiet run whose log is the record's path with ".log"."""
    env = {"ZERUD_FIXTURE_RECORD": record, "ZERUD_FIXTURE_SLEEP_MS": str(sleep_ms),
           "ZERUD_FIXTURE_LIST": "..", "ZERUD_FIXTURE_EXIT_CODE": str(exit_code)}
    env.update(extra or {})
    return winenv.start_windows(package.path, ["/Q", "/L", record + ".log"], env=env)


def log_errors(record):
    """The error lines of a run's log, for a failure's message."""
    try:
        with open(winenv.prefix_path(record + ".log"), encoding="cp1252", errors="replace") as f:
            return [line for line in f.read().splitlines() if "error" in line]
    except OSError as e:
        return [str(e)]


class ManyRuns(unittest.TestCase):
    """Runs of one package in one Temp of their own (TMP and TEMP)."""

    def setUp(self):
        self.package = stubrun.build_package(self, package_files(), title="Many", flags=stubrun.NO_REBOOT_DELETE)
        self.temp = winenv.fresh_temp_dir("many")
        self.addCleanup(shutil.rmtree, winenv.prefix_path(self.temp), True)
        self.records = winenv.fresh_temp_dir("records")
        self.addCleanup(shutil.rmtree, winenv.prefix_path(self.records), True)
        stubrun.clear_pending_renames()
        self.addCleanup(stubrun.clear_pending_renames)

    def test_thirty_runs_at_once_for_three_rounds(self):
        runs = 30
        with stubrun.temp_variables(self.temp):
            for round_number in range(3):
                started = []
                for index in range(runs):
                    record = "%s\\r%d-%d.record" % (self.records, round_number, index)
                    started.append((index, record, start_run(self.package, record, exit_code=10 + index,
                                                             sleep_ms=random.randint(0, 300))))
                for index, record, process in started:
                    with self.subTest(round=round_number, run=index):
                        self.assertEqual(process.wait(timeout=300), 10 + index, log_errors(record))
                        seen = winenv.read_record(record)
                        self.assertEqual(stubrun.listed_files(seen)[0], own_files(self.package))
                        self.assertEqual(seen["listed_dir"].rpartition("\\")[0].lower(), self.temp.lower())
                self.assertEqual(leftovers(winenv.prefix_path(self.temp)), [])
        names = {winenv.read_record("%s\\r%d-%d.record" % (self.records, r, i))["listed_dir"]
                 for r in range(3) for i in range(runs)}
        self.assertGreater(len(names), 1)

    def test_a_second_run_leaves_the_first_targets_empty_working_directory(self):
        with stubrun.temp_variables(self.temp):
            first_record = self.records + "\\first.record"
            first = start_run(self.package, first_record, exit_code=3, sleep_ms=3000,
                              extra={"ZERUD_FIXTURE_MKDIR": "work", "ZERUD_FIXTURE_CHECK": "work"})
            made = stubrun.wait_for_record_key(first_record, "made_dir", timeout=60)
            self.assertEqual(made["made_dir"], "0")
            second_record = self.records + "\\second.record"
            second = start_run(self.package, second_record, exit_code=4)
            self.assertEqual(second.wait(timeout=120), 4)
            self.assertEqual(first.wait(timeout=120), 3)
            self.assertEqual(winenv.read_record(first_record)["checked"], "present")
            self.assertEqual(stubrun.listed_files(winenv.read_record(second_record))[0], own_files(self.package))
            self.assertEqual(leftovers(winenv.prefix_path(self.temp)), [])

    def test_the_claim_lives_as_long_as_a_target_that_is_not_waited_for(self):
        # The special target's companion runs on after the stub has ended
        # (the stub's clean-up removed what it could: the companion's own
        # program is in use), holding the claim it inherited: its directory
        # is left to it while it runs, and goes with the first run after it
        # ended.
        # In a sub-directory: the companion works there, not in the run's
        # directory itself, which only the claim then holds.
        companion = stubrun.build_package(self, companion_files("tools\\qib_zar.exe"), title="Companion",
                                          flags=stubrun.NO_REBOOT_DELETE)
        unix_temp = winenv.prefix_path(self.temp)
        with stubrun.temp_variables(self.temp):
            companion_record = self.records + "\\companion.record"
            self.assertEqual(start_run(companion, companion_record, sleep_ms=4000).wait(timeout=120), 0)
            seen = stubrun.wait_for_record_key(companion_record, "start_unix_ms", timeout=60)
            kept = seen["current_dir"].rpartition("\\")[0].rpartition("\\")[2]
            self.assertEqual(leftovers(unix_temp), [kept])
            self.assertEqual(start_run(self.package, self.records + "\\during.record").wait(timeout=120), 0)
            self.assertEqual(leftovers(unix_temp), [kept])
            self.assertTrue(os.path.exists(os.path.join(unix_temp, kept, "tools", "QIB_ZAR_32.EXE")))
            stubrun.wait_for_record_key(companion_record, "end_unix_ms", timeout=60)
            self.assertTrue(winenv.wait_for_end("QIB_ZAR_32.EXE", timeout=30))
            self.assertEqual(start_run(self.package, self.records + "\\after.record").wait(timeout=120), 0)
            self.assertEqual(leftovers(unix_temp), [])


KILL_FILES = 1500


class KilledRuns(unittest.TestCase):
    def test_the_next_run_removes_what_killed_runs_left_and_no_live_process_holds(self):
        files = package_files() + [("pause\\%04d.txt" % i, b"x" * 64, set()) for i in range(KILL_FILES)]
        package = stubrun.build_package(self, files, title="Killed", flags=stubrun.NO_REBOOT_DELETE)
        temp = winenv.fresh_temp_dir("killed")
        self.addCleanup(shutil.rmtree, winenv.prefix_path(temp), True)
        records = winenv.fresh_temp_dir("records")
        self.addCleanup(shutil.rmtree, winenv.prefix_path(records), True)
        stubrun.clear_pending_renames()
        self.addCleanup(stubrun.clear_pending_renames)
        unix_temp = winenv.prefix_path(temp)
        with stubrun.temp_variables(temp):
            # Each run is stopped (SIGSTOP) when a file picked at random has
            # been written: a moment of its extraction, whatever the
            # machine's speed. Stopped, it is still alive, so the next one
            # starts beside it as beside a run in progress; then all are
            # killed where they stand.
            stopped = []
            for index in range(10):
                before = set(leftovers(unix_temp))
                record = "%s\\killed%d.record" % (records, index)
                process = start_run(package, record)
                moment = random.randrange(KILL_FILES)
                deadline = time.monotonic() + 120
                mine = None
                while time.monotonic() < deadline and process.poll() is None:
                    new = set(leftovers(unix_temp)) - before
                    if mine is None and new:
                        mine = os.path.join(unix_temp, new.pop())
                    if mine and os.path.exists(os.path.join(mine, "pause", "%04d.txt" % moment)):
                        break
                    time.sleep(0.001)
                os.kill(process.pid, signal.SIGSTOP)
                stopped.append((process, record))
                self.assertIsNotNone(mine)
            for process, record in stopped:
                os.kill(process.pid, signal.SIGKILL)
                process.wait(timeout=60)
                self.assertFalse(os.path.exists(winenv.prefix_path(record)), "stopped after the extraction")
            self.assertEqual(len(leftovers(unix_temp)), 10)

            # A live run, its target at work until the test says "go",
            # holds its tree.
            live_record = records + "\\live.record"
            go = records + "\\go"
            live = start_run(package, live_record, extra={"ZERUD_FIXTURE_WAIT_FOR": go})
            started = stubrun.wait_for_record_key(live_record, "start_unix_ms", timeout=120)
            live_dir = started["current_dir"].rpartition("\\")[0].rpartition("\\")[2]

            next_record = records + "\\next.record"
            self.assertEqual(start_run(package, next_record).wait(timeout=120), 0, log_errors(next_record))
            self.assertEqual(leftovers(unix_temp), [live_dir])
            open(winenv.prefix_path(go), "w").close()
            self.assertEqual(live.wait(timeout=120), 0)
            self.assertEqual(leftovers(unix_temp), [])


if __name__ == "__main__":
    unittest.main()
