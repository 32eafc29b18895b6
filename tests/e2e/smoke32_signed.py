"""The release stub, zerud32.exe, runs a signed package: packed by `zerud
pack` with an exit code and arguments for its target, signed with
osslsigncode, it unpacks under the 32-bit Wine loader, starts the (x86_64)
target fixture with the arguments, waits for it, exits with its exit code
and cleans up. One 32-bit program start, as smoke32_run.py: where the i386
loader is emulated a start costs about a minute."""

import os
import shutil
import tempfile
import unittest
import zlib

import winenv
import stubrun
import signing
from test_run_temp import registrations
from test_zerud_pack import run_host

STUB32 = winenv.stub_path("win32")
ARGUMENTS = '--from "a signed package"'


class Pe32Signed(unittest.TestCase):
    def test_release_stub_runs_a_signed_package(self):
        work = tempfile.mkdtemp(prefix="zerud-signed32-")
        self.addCleanup(shutil.rmtree, work, True)
        with open(stubrun.TARGET, "rb") as f:
            files = {"bin\\app.exe": f.read(), "docs\\guide.txt": stubrun.text_file(200, seed=32)}
        for name, content in files.items():
            path = os.path.join(work, "src", *name.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        unsigned = os.path.join(work, "setup.exe")
        packed = run_host("pack", "--stub", STUB32, "--title", "PE32 signed", "--target", "bin/app.exe",
                          "--exit-code", "--target-args", ARGUMENTS, "-o", unsigned, os.path.join(work, "src"))
        self.assertEqual(packed.returncode, 0, packed.stderr.decode(errors="replace"))
        certificate = signing.TestCertificate(work)
        signed = os.path.join(work, "setup-signed.exe")
        certificate.sign(unsigned, signed)
        passed, output = certificate.verify(signed)
        self.assertTrue(passed, output)
        self.assertEqual(signing.certificate_table(signed)[0], os.path.getsize(unsigned))

        stubrun.remove_qib_dirs(self)
        stubrun.clear_pending_renames()
        run_dir = winenv.fresh_temp_dir("pe32signed")
        self.addCleanup(shutil.rmtree, winenv.prefix_path(run_dir), True)
        record_path = run_dir + "\\target.record"
        env = {"ZERUD_FIXTURE_RECORD": record_path, "ZERUD_FIXTURE_SLEEP_MS": "1000", "ZERUD_FIXTURE_LIST": "..",
               "ZERUD_FIXTURE_EXIT_CODE": "7"}

        result = winenv.run_windows(signed, env=env, cwd=run_dir, timeout=600)

        self.assertEqual(result.exit_code, 7)  # the target's, under --exit-code
        record = winenv.read_record(record_path)
        self.assertIn("end_unix_ms", record)  # waited for
        qib_dir = record["listed_dir"]
        self.assertRegex(qib_dir.rpartition("\\")[2], stubrun.QIB_NAME)
        self.assertEqual(record["current_dir"], qib_dir + "\\bin")
        self.assertEqual(record["command_line"], "APP.EXE " + ARGUMENTS)
        listed, _ = stubrun.listed_files(record)
        self.assertEqual(listed, {name: (len(content), zlib.crc32(content)) for name, content in files.items()})
        self.assertEqual(stubrun.qib_dirs(), set())
        self.assertEqual(stubrun.pending_renames(), registrations(qib_dir, sorted(files)))


if __name__ == "__main__":
    unittest.main()
