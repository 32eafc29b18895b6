"""Waiting for the whole process tree (archive flag bit 18, `zerud pack
--wait-all`): a target that starts a second program and ends at once, as a
bootstrapper does. With the bit the stub waits for the second program too,
which still finds the packaged files, and cleans up after it; without the
bit the stub waits for the target alone, and the directory is gone while
the second program still runs. A second program that asks to leave the
stub's job is refused and, started without the request, awaited."""

import time
import unittest

import winenv
import stubrun
from test_run_temp import RunCase, package_files

WAIT_FOR_ALL = 1 << 18
# Longer than the clean-up waits for a directory in use (two seconds): the
# child's working directory is one, and without the bit the stub must
# still end first.
CHILD_SLEEP_MS = 4000
ERROR_ACCESS_DENIED = 5


class WaitForAll(unittest.TestCase):
    def run_bootstrapper(self, flags, breakaway=False):
        """Runs a package whose target starts a child that checks, after a
        pause, for readme.txt (with ``breakaway`` asking first that the child
        leave the job): (the stub's end in Unix ms, the child's record, the
        target's record)."""
        package = stubrun.build_package(self, package_files(), flags=flags)
        case = RunCase(self)
        child_record = case.dir + "\\child.record"
        env = {"ZERUD_FIXTURE_CHILD_RECORD": child_record, "ZERUD_FIXTURE_CHILD_SLEEP_MS": str(CHILD_SLEEP_MS),
               "ZERUD_FIXTURE_CHECK": "..\\readme.txt"}
        if breakaway:
            env["ZERUD_FIXTURE_CHILD_BREAKAWAY"] = "1"
        exit_code = case.run(package, env=env)
        stub_end_ms = time.time() * 1000
        self.assertEqual(exit_code, 0)
        self.assertIn("child_pid", case.record())
        child = stubrun.wait_for_record_key(child_record, "checked", timeout=CHILD_SLEEP_MS / 1000 + 20)
        return stub_end_ms, child, case.record()

    def test_with_the_bit_the_child_is_awaited_and_finds_the_files(self):
        stub_end_ms, child, _ = self.run_bootstrapper(WAIT_FOR_ALL)
        self.assertEqual(child["checked"], "present")
        self.assertGreaterEqual(stub_end_ms, int(child["end_unix_ms"]))
        self.assertEqual(stubrun.qib_dirs(), set())  # removed after the child
        stubrun.clear_pending_renames()

    def test_with_the_bit_a_child_that_asks_to_break_away_is_refused_and_awaited(self):
        # The job lets nothing leave it: the request fails with access
        # denied, and the child started without it is waited for.
        stub_end_ms, child, target = self.run_bootstrapper(WAIT_FOR_ALL, breakaway=True)
        self.assertEqual(target["breakaway"], "refused %d" % ERROR_ACCESS_DENIED)
        self.assertEqual(child["checked"], "present")
        self.assertGreaterEqual(stub_end_ms, int(child["end_unix_ms"]))
        self.assertEqual(stubrun.qib_dirs(), set())
        stubrun.clear_pending_renames()

    def test_without_the_bit_the_directory_goes_while_the_child_runs(self):
        stub_end_ms, child, _ = self.run_bootstrapper(0)
        self.assertEqual(child["checked"], "missing")
        self.assertLess(stub_end_ms, int(child["end_unix_ms"]))
        stubrun.clear_pending_renames()


if __name__ == "__main__":
    unittest.main()
