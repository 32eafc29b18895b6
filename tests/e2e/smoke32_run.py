"""The one PE32 run of the suite: the release stub, zerud32.exe, unpacks a
package with a stored and an imploded file under the 32-bit Wine loader,
starts the (x86_64) target fixture, waits for it and cleans up. Where the
i386 loader is emulated a start costs about a minute, so this file starts
exactly one 32-bit program."""

import shutil
import unittest
import zlib

import pe
import winenv
import stubrun
from test_run_temp import registrations

STUB32 = winenv.stub_path("win32")

FILES = [
    ("readme.txt", b"Stored as it is.\r\n", set()),
    ("docs\\guide.txt", stubrun.text_file(300), {"imploded"}),
    ("bin\\app.exe", stubrun.TARGET, {"target"}),
]


class Pe32Smoke(unittest.TestCase):
    def test_release_stub_unpacks_runs_and_cleans_up(self):
        self.assertEqual(pe.machine(STUB32), pe.I386)
        self.assertEqual(winenv.loader_for(STUB32), winenv.WINE32)
        package = stubrun.build_package(self, FILES, title="PE32 smoke", stub=STUB32)
        self.assertEqual([method for _, method in package.layout["records"]], [0, 1, 0])
        stubrun.remove_qib_dirs(self)
        stubrun.clear_pending_renames()
        run_dir = winenv.fresh_temp_dir("pe32")
        self.addCleanup(shutil.rmtree, winenv.prefix_path(run_dir), True)
        record_path = run_dir + "\\target.record"
        env = {"ZERUD_FIXTURE_RECORD": record_path, "ZERUD_FIXTURE_SLEEP_MS": "1000", "ZERUD_FIXTURE_LIST": ".."}

        result = winenv.run_windows(package.path, env=env, cwd=run_dir, timeout=600)

        self.assertEqual(result.exit_code, 0)
        record = winenv.read_record(record_path)
        self.assertIn("end_unix_ms", record)  # waited for
        qib_dir = record["listed_dir"]
        self.assertEqual(qib_dir.rpartition("\\")[0].lower(), winenv.windows_temp_dir().lower())
        self.assertRegex(qib_dir.rpartition("\\")[2], stubrun.QIB_NAME)
        self.assertEqual(record["current_dir"], qib_dir + "\\bin")
        self.assertEqual(record["command_line"], "APP.EXE")
        listed, _ = stubrun.listed_files(record)
        self.assertEqual(listed, {name: (len(content), zlib.crc32(content)) for name, content in package.files.items()})
        self.assertEqual(stubrun.qib_dirs(), set())
        self.assertEqual(stubrun.pending_renames(), registrations(qib_dir, [name for name, _, _ in FILES]))


if __name__ == "__main__":
    unittest.main()
