"""Whole runs that fail: the error dialog each failure shows (its message,
its details, the one button it offers), the user's Abort, the clean-up that
follows and the exit code, which stays 0."""

import os
import shutil
import subprocess
import tempfile
import unittest

import winenv
import stubrun
from test_run_temp import RunCase, package_files, registrations

ERROR_TITLE = stubrun.language()["texts"]["error.title"]
ABORT, RETRY, IGNORE = 101, 102, 103
MESSAGE, SYSTEM_TEXT, DETAIL1, DETAIL2 = 104, 105, 106, 107


def error_dialogs(records, code):
    """The error dialog's window records that show the message of ``code``."""
    tag = "ZRK%03d" % code
    return [w for w in winenv.window_records(records, ERROR_TITLE)
            if tag in (winenv.control(w, MESSAGE) or {}).get("text", "")]


def abort_script(code):
    return ['click id=%d has="ZRK%03d" closes' % (ABORT, code), "exit code=0"]


def without_target(files):
    return [(name, content, options - {"target"}) for name, content, options in files]


def not_a_program(files):
    return [(name, b"MZ is all this has of a program.\r\n" if "target" in options else content, options)
            for name, content, options in files]


class AbortOnlyFailures(unittest.TestCase):
    # (what, error code, files, flip a bit after the header,
    #  detail 1 as a function of (package, QIB directory), whether files were extracted)
    CASES = [
        ("no target", 41, without_target(package_files()), False, lambda package, qib: "", True),
        ("target is not a program", 42, not_a_program(package_files()), False,
         lambda package, qib: qib + r"\bin\APP.EXE", True),
        ("one flipped bit", 13, package_files(), True, lambda package, qib: package.windows, False),
    ]

    def test_dialog_abort_and_clean_up(self):
        for what, code, files, flip, detail1, extracted in self.CASES:
            with self.subTest(what):
                package = stubrun.build_package(self, files, title="Broken")
                if flip:
                    # A byte of the second record's imploded data.
                    package.flip_bit(package.layout["records"][1][0] + 60, bit=3)
                case = RunCase(self)
                self.assertEqual(case.run(package, script=abort_script(code)), 0)

                dialogs = error_dialogs(case.records, code)
                self.assertTrue(dialogs, "no dialog of error %d" % code)
                dialog = dialogs[0]
                self.assertEqual(winenv.control(dialog, MESSAGE)["text"], stubrun.message(code))
                self.assertEqual([winenv.control(dialog, b)["enabled"] for b in (ABORT, RETRY, IGNORE)],
                                 [True, False, False])
                self.assertEqual(dialog["focus"], ABORT)
                if code == 13:
                    # No call failed: no system text, not a stale one from
                    # the integrity pass's reads.
                    self.assertEqual(winenv.control(dialog, SYSTEM_TEXT)["text"], "")

                renames = stubrun.pending_renames()
                self.assertFalse(case.record_exists(), "a target ran")
                # Whatever was extracted went again with its directory.
                self.assertEqual(stubrun.qib_dirs(), set())
                if extracted:
                    qib_dir = renames[0][0]
                    self.assertRegex(qib_dir.rpartition("\\")[2], stubrun.QIB_NAME)
                    self.assertEqual(renames, registrations(qib_dir, [name for name, _, _ in files]))
                else:
                    self.assertEqual(renames, [])
                    qib_dir = None
                self.assertEqual(winenv.control(dialog, DETAIL1)["text"], detail1(package, qib_dir))
                self.assertEqual(winenv.control(dialog, DETAIL2)["text"], "")


MARKER = bytes.fromhex("cd0ba97f3982c82e")  # the archive marker's two words


class TestAgreesWithTheStub(unittest.TestCase):
    """Packages the stub refuses: a path that would not fit its buffer (the
    stub refuses it rather than cut it; the first is cut, the name of the
    target), the console's own device name, and a header changed after
    packing (its CRC note). zerud test reports the error the stub shows."""

    CASES = [
        ("a name cut to the target's", 32, [("app.exe" + " " * 230 + "x", b"cut", set())]),
        ("a name of 254 characters", 32, [("n" * 250 + ".txt", b"long", set())]),
        ("a directory that does not fit", 18, [("d" * 235 + "\\x.txt", b"deep", set())]),
        ("the console's input", 32, [("CONIN$", b"console", set())]),
    ]

    def zerud_test(self, path):
        tool = os.path.join(winenv.build_dir("host"), "zerud")
        result = subprocess.run([tool, "test", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return result.returncode, result.stderr.decode("utf-8", errors="replace")

    def check(self, package, code):
        status, err = self.zerud_test(package.path)
        self.assertEqual(status, 1)
        self.assertIn("Error ZRK%03d " % code, err)
        case = RunCase(self)
        self.assertEqual(case.run(package, script=abort_script(code)), 0)
        self.assertTrue(error_dialogs(case.records, code), "no dialog of error %d" % code)
        self.assertFalse(case.record_exists(), "a target ran")
        self.assertEqual(stubrun.qib_dirs(), set())
        stubrun.clear_pending_renames()

    def test_names_the_stub_refuses(self):
        for what, code, refused in self.CASES:
            with self.subTest(what):
                files = [("app.exe", stubrun.TARGET, {"target"})] + refused
                self.check(stubrun.build_package(self, files), code)

    def test_a_header_changed_after_packing(self):
        work = tempfile.mkdtemp(prefix="zerud-header-")
        self.addCleanup(shutil.rmtree, work, True)
        os.makedirs(os.path.join(work, "in"))
        shutil.copy(stubrun.TARGET, os.path.join(work, "in", "app.exe"))
        path = os.path.join(work, "package.exe")
        tool = os.path.join(winenv.build_dir("host"), "zerud")
        subprocess.run([tool, "pack", "-q", "--stub", winenv.stub_path(), "-o", path, "--title", "Header",
                        "--target", "app.exe", os.path.join(work, "in")], check=True, timeout=120)
        self.assertEqual(self.zerud_test(path)[0], 0)
        with open(path, "r+b") as f:
            data = f.read()
            marker = next(at for at in range(0, len(data), 4) if data[at:at + 8] == MARKER)
            self.assertEqual(data[marker + 27:marker + 34], b"Header\0")
            f.seek(marker + 27)
            f.write(b"Hacked")
        self.check(type("Package", (), {"path": path, "windows": winenv.windows_path(path)})(), 13)


def requirement_text(required):
    return stubrun.language()["strings"][106].replace("%lu", str(required))


def shortfall_text(free, directory):
    return stubrun.language()["strings"][105].replace("%lu", str(free)).replace("%s", directory)


def buttons(dialog):
    return [winenv.control(dialog, b)["enabled"] for b in (ABORT, RETRY, IGNORE)]


class FreeSpaceFailures(unittest.TestCase):
    UNPACKED = 2 << 20
    REQUIRED = UNPACKED + UNPACKED // 10

    def build(self):
        return stubrun.build_package(self, package_files(), title="Space", unpacked=self.UNPACKED)

    # (what, script after the dialog of error 15, further error code)
    NO_DRIVE_CASES = [
        ("Abort", ['click id=%d has="ZRK015" closes' % ABORT], None),
        # Ignore goes on, and the temporary file cannot be made there.
        ("Ignore", ['click id=%d has="ZRK015" closes' % IGNORE, 'click id=%d has="ZRK017" closes' % ABORT], 17),
    ]

    def test_temporary_path_on_a_missing_drive(self):
        drive = stubrun.unused_drive_letters()[0].upper() + ":\\"
        package = self.build()
        for what, script, further in self.NO_DRIVE_CASES:
            with self.subTest(what):
                case = RunCase(self)
                with stubrun.temp_variables(drive + "nowhere"):
                    self.assertEqual(case.run(package, script=script + ["exit code=0"]), 0)
                dialog = error_dialogs(case.records, 15)[0]
                self.assertEqual(winenv.control(dialog, MESSAGE)["text"], stubrun.message(15))
                self.assertEqual(buttons(dialog), [True, False, True])
                self.assertEqual(winenv.control(dialog, DETAIL1)["text"], drive)
                self.assertEqual(winenv.control(dialog, DETAIL2)["text"], requirement_text(self.REQUIRED))
                if further:
                    dialog = error_dialogs(case.records, further)[0]
                    self.assertEqual(winenv.control(dialog, MESSAGE)["text"], stubrun.message(further))
                    self.assertEqual(winenv.control(dialog, DETAIL1)["text"], drive + "nowhere\\")
                self.assertFalse(case.record_exists(), "a target ran")
                self.assertEqual(stubrun.pending_renames(), [])

    # (what, button, the test frees space before the click, the target runs)
    SMALL_DRIVE_CASES = [
        ("Abort", ABORT, False, False),
        ("Retry after freeing space", RETRY, True, True),
        ("Ignore", IGNORE, False, True),
    ]

    def test_temporary_path_on_a_full_drive(self):
        drive = stubrun.SmallDrive(self, size=4 << 20)
        if not drive.mounted:
            self.skipTest("cannot mount a small file system here: %s" % drive.why)
        os.makedirs(drive.unix("temp"))
        temp_dir = drive.windows("temp") + "\\"
        package = self.build()
        for what, button, free_space, target_runs in self.SMALL_DRIVE_CASES:
            with self.subTest(what):
                filler = drive.unix("filler.bin")
                with open(filler, "wb") as f:
                    f.write(b"\xA5" * (3 << 20))
                free_before = drive.free_bytes()
                self.assertLess(free_before, self.REQUIRED)
                # The driver holds the dialog until the filler is gone.
                script = ['hold name=full has="ZRK016"'] if free_space else []
                script += ['click id=%d has="ZRK016" closes' % button, "exit code=0"]
                on_hold = {"full": lambda window: os.remove(filler)}
                case = RunCase(self)
                stubrun.remove_qib_dirs(self, drive.unix("temp"))
                with stubrun.temp_variables(drive.windows("temp")):
                    self.assertEqual(case.run(package, script=script, on_hold=on_hold), 0)
                if os.path.exists(filler):
                    os.remove(filler)

                dialogs = error_dialogs(case.records, 16)
                self.assertEqual(len({d["hwnd"] for d in dialogs}), 1, "error 16 shown again")
                dialog = dialogs[0]
                self.assertEqual(winenv.control(dialog, MESSAGE)["text"], stubrun.message(16))
                self.assertEqual(buttons(dialog), [True, True, True])
                self.assertEqual(winenv.control(dialog, SYSTEM_TEXT)["text"], "")
                self.assertEqual(winenv.control(dialog, DETAIL1)["text"], shortfall_text(free_before, temp_dir))
                # The requirement as the check counts it: each file may fill
                # its last cluster with one byte.
                needed = self.REQUIRED + len(package.files) * (os.statvfs(drive.mount_point).f_frsize - 1)
                self.assertEqual(winenv.control(dialog, DETAIL2)["text"], requirement_text(needed))
                self.assertEqual(case.record_exists(), target_runs)
                if target_runs:
                    self.assertEqual(case.record()["listed_dir"].rpartition("\\")[0], drive.windows("temp"))
                # Nothing is left in the temporary path after the run.
                self.assertEqual(os.listdir(drive.unix("temp")), [])


if __name__ == "__main__":
    unittest.main()
