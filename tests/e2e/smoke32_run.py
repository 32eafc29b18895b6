"""The one PE32 run of the suite: the release stub, zerud32.exe, as the
installed zerud packs it. The host build is installed into a temporary prefix
(tests/install/installed.py) and its `zerud pack`, started from another
directory without --stub, takes the stub from the prefix's share/zerud. The
package, a stored and two imploded files, unpacks under the 32-bit Wine
loader, starts the (x86_64) target fixture, waits for it and cleans up.
Where the i386 loader is emulated a start costs about a minute, so this file
starts exactly one 32-bit program."""

import json
import os
import shutil
import sys
import tempfile
import unittest
import zlib

import pe
import winenv
import stubrun
from test_run_temp import registrations

sys.path.insert(0, os.path.join(winenv.ROOT, "tests", "install"))
import installed  # noqa: E402  (the host build installed into a temporary prefix)

STUB32 = winenv.stub_path("win32")


def target_bytes():
    with open(stubrun.TARGET, "rb") as f:
        return f.read()


# Stored name -> content, and how `zerud pack` stores each.
FILES = {
    "readme.txt": (b"Stored as it is.\r\n", "stored"),
    "docs\\guide.txt": (stubrun.text_file(300), "imploded"),
    "bin\\app.exe": (target_bytes(), "imploded"),
}


def pack_with_installed_tool(test, title):
    """Writes FILES below a new directory and packs them there with the
    installed zerud (-v, no --stub); the package's path and zerud's notes."""
    work = tempfile.mkdtemp(prefix="zerud-pe32-")
    test.addCleanup(shutil.rmtree, work, True)
    for name, (content, _) in FILES.items():
        path = os.path.join(work, "src", *name.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    run = installed.run_tool("pack", "-v", "-o", "package.exe", "--title", title, "--target", "bin/app.exe", "src",
                             cwd=work)
    test.assertEqual(run.returncode, 0, run.stderr)
    return os.path.join(work, "package.exe"), run.stderr


class Pe32Smoke(unittest.TestCase):
    def test_release_stub_packed_by_the_installed_zerud_unpacks_runs_and_cleans_up(self):
        stub_path = installed.path(installed.STUB)
        stub = installed.read_bytes(stub_path)
        self.assertEqual(stub, installed.read_bytes(STUB32))
        self.assertEqual(pe.machine(stub_path), pe.I386)
        package, notes = pack_with_installed_tool(self, "PE32 smoke")
        self.assertEqual(notes.splitlines()[0], "zerud: %s: the stub" % stub_path)
        self.assertEqual(installed.read_bytes(package)[:len(stub)], stub)
        self.assertEqual(winenv.loader_for(package), winenv.WINE32)
        listed = json.loads(installed.run_tool("list", "--json", package).stdout)
        self.assertEqual({entry["name"]: entry["method"] for entry in listed["files"]},
                         {name: method for name, (_, method) in FILES.items()})
        stubrun.remove_qib_dirs(self)
        stubrun.clear_pending_renames()
        run_dir = winenv.fresh_temp_dir("pe32")
        self.addCleanup(shutil.rmtree, winenv.prefix_path(run_dir), True)
        record_path = run_dir + "\\target.record"
        env = {"ZERUD_FIXTURE_RECORD": record_path, "ZERUD_FIXTURE_SLEEP_MS": "1000", "ZERUD_FIXTURE_LIST": ".."}

        result = winenv.run_windows(package, env=env, cwd=run_dir, timeout=600)

        self.assertEqual(result.exit_code, 0)
        record = winenv.read_record(record_path)
        self.assertIn("end_unix_ms", record)  # waited for
        qib_dir = record["listed_dir"]
        self.assertEqual(qib_dir.rpartition("\\")[0].lower(), winenv.windows_temp_dir().lower())
        self.assertRegex(qib_dir.rpartition("\\")[2], stubrun.QIB_NAME)
        self.assertEqual(record["current_dir"], qib_dir + "\\bin")
        self.assertEqual(record["command_line"], "APP.EXE")
        unpacked, _ = stubrun.listed_files(record)
        self.assertEqual(unpacked, {name: (len(content), zlib.crc32(content)) for name, (content, _) in FILES.items()})
        self.assertEqual(stubrun.qib_dirs(), set())
        in_package_order = [entry["name"] for entry in listed["files"]]
        self.assertEqual(stubrun.pending_renames(), registrations(qib_dir, in_package_order))


if __name__ == "__main__":
    unittest.main()
