"""The one PE32 run of the suite: the i686 build's target fixture under the
32-bit Wine loader. Where that loader is emulated a start costs about a
minute, so this file starts exactly one program."""

import shutil
import time
import unittest

import winenv

TARGET32 = winenv.fixture("fixture_target", build="win32")
I386 = 0x14C


class Pe32Smoke(unittest.TestCase):
    def test_target_runs_and_records_its_start(self):
        self.assertEqual(winenv.pe_machine(TARGET32), I386)
        self.assertEqual(winenv.loader_for(TARGET32), winenv.WINE32)
        run_dir = winenv.fresh_temp_dir("pe32")
        self.addCleanup(shutil.rmtree, winenv.prefix_path(run_dir), True)
        record_path = run_dir + "\\target.record"
        env = {"ZERUD_FIXTURE_RECORD": record_path, "ZERUD_FIXTURE_EXIT_CODE": "42"}
        before = time.time() * 1000
        result = winenv.run_windows(TARGET32, ["/D:C:\\a b", "second"], env=env, cwd=run_dir,
                                    locale="it_IT.UTF-8", timeout=600)
        after = time.time() * 1000
        self.assertEqual(result.exit_code, 42)
        record = winenv.read_record(record_path)
        self.assertEqual(record["module"], winenv.windows_path(TARGET32))
        self.assertIn('"/D:C:\\a b" second', record["command_line"])
        self.assertEqual(record["current_dir"].lower(), run_dir.lower())
        self.assertEqual(int(record["system_lcid"]), winenv.lcid_of("it_IT"))
        self.assertTrue(before <= int(record["start_unix_ms"]) + 1000 and
                        int(record["end_unix_ms"]) <= after + 1000, record)


if __name__ == "__main__":
    unittest.main()
