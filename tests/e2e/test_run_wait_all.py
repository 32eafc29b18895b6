"""Waiting for the whole process tree (archive flag bit 18, `zerud pack
--wait-all`): a target that starts a second program and ends at once, as a
bootstrapper does. With the bit the stub waits for the second program too,
which still finds the packaged files, and cleans up after it; without the
bit the stub waits for the target alone, and the directory is gone while
the second program still runs."""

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


class WaitForAll(unittest.TestCase):
    def run_bootstrapper(self, flags):
        """Runs a package whose target starts a child that checks, after a
        pause, for readme.txt: (the stub's end in Unix ms, the child's record)."""
        package = stubrun.build_package(self, package_files(), flags=flags)
        case = RunCase(self)
        child_record = case.dir + "\\child.record"
        exit_code = case.run(package, env={"ZERUD_FIXTURE_CHILD_RECORD": child_record,
                                           "ZERUD_FIXTURE_CHILD_SLEEP_MS": str(CHILD_SLEEP_MS),
                                           "ZERUD_FIXTURE_CHECK": "..\\readme.txt"})
        stub_end_ms = time.time() * 1000
        self.assertEqual(exit_code, 0)
        self.assertIn("child_pid", case.record())
        child = stubrun.wait_for_record_key(child_record, "checked", timeout=CHILD_SLEEP_MS / 1000 + 20)
        return stub_end_ms, child

    def test_with_the_bit_the_child_is_awaited_and_finds_the_files(self):
        stub_end_ms, child = self.run_bootstrapper(WAIT_FOR_ALL)
        self.assertEqual(child["checked"], "present")
        self.assertGreaterEqual(stub_end_ms, int(child["end_unix_ms"]))
        self.assertEqual(stubrun.qib_dirs(), set())  # removed after the child
        stubrun.clear_pending_renames()

    def test_without_the_bit_the_directory_goes_while_the_child_runs(self):
        stub_end_ms, child = self.run_bootstrapper(0)
        self.assertEqual(child["checked"], "missing")
        self.assertLess(stub_end_ms, int(child["end_unix_ms"]))
        stubrun.clear_pending_renames()


if __name__ == "__main__":
    unittest.main()
