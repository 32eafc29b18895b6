"""The PE32 runs of the suite: the release stub, zerud32.exe, under the 32-bit
Wine loader. Where the i386 loader is emulated a start costs about a minute,
so this file starts exactly five 32-bit programs (the targets are x86_64):

- a TEMP package as the installed zerud packs it: the host build is
  installed into a temporary prefix (tests/install/installed.py) and its
  `zerud pack`, started from another directory without --stub, takes the
  stub from the prefix's share/zerud; the package, LZMA records (the
  default) of a text, a program and a library, unpacks exactly, starts the
  target, waits for it and cleans up;
- a package that offers a directory, in German: the Extraction Directory
  dialog, the browser ("..." then a sub-directory and OK), Extract, the
  files written there and the target started there and waited for;
- a package with one flipped bit, in French: the error dialog of code 13
  with Abort alone, and nothing extracted;
- the same kind of damage, in an LZMA record, run quietly with a log
  (/Q /L), its archive CRC made right so that the record's own checks meet
  the damage: no window at any time, exit code 1603, the log names the data
  error, and nothing of the package is left; the log's name is Cyrillic (the
  command line read as Unicode) and the title's line breaks stay inside its
  line;
- the swap table of test_run_directory.py in one run: /Q /T DIR with three
  other programs striking at once (DIR and the folder above it renamed
  once the run's directory appears, DIR renamed while the target runs),
  every rename refused, the run ending with its target's code.

The 20,000 small files of an LZMA package, and the memory its walk takes,
are the win32 build's GoogleTest program's (tests/win/lzma_win_test.cpp)."""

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
from test_run_directory import ERROR_SHARING_VIOLATION, TARGET_EXIT, Place, own_files
from test_run_temp import RunCase, package_files, registrations

sys.path.insert(0, os.path.join(winenv.ROOT, "tests", "install"))
import installed  # noqa: E402  (the host build installed into a temporary prefix)

STUB32 = winenv.stub_path("win32")


def target_bytes():
    with open(stubrun.TARGET, "rb") as f:
        return f.read()


def library_bytes():
    """A library of i386 code: one of Wine's own."""
    with open("/usr/lib/i386-linux-gnu/wine/i386-windows/pdh.dll", "rb") as f:
        return f.read()


# Stored name -> content, and how `zerud pack` stores each.
FILES = {
    "readme.txt": (b"Stored as it is.\r\n", "lzma"),
    "docs\\guide.txt": (stubrun.text_file(300), "lzma"),
    "bin\\app.exe": (target_bytes(), "lzma"),
    "bin\\lib\\pdh.dll": (library_bytes(), "lzma"),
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

# Control ids: the Extraction Directory dialog, the browser, the error dialog.
EXTRACT, BROWSE, SHOWN_PATH = 110, 111, 112
BROWSER_PATH_BOX, BROWSER_DIRECTORIES, BROWSER_DRIVES_LABEL, BROWSER_OK = 1088, 1121, 1091, 1
ERROR_ABORT, ERROR_RETRY, ERROR_IGNORE, ERROR_MESSAGE, ERROR_DETAIL_1 = 101, 102, 103, 104, 106

# The first window of a 32-bit program may take minutes where the i386
# loader is emulated; later ones come at the pace of emulated code.
FIRST_WINDOW = "timeout=600"
NEXT_WINDOW = "timeout=120"
RUN_TIMEOUT = 900


def windows_with(records, control_id):
    return [w for w in winenv.window_records(records) if winenv.control(w, control_id)]


class Pe32Smoke(unittest.TestCase):
    def test_release_stub_packed_by_the_installed_zerud_unpacks_runs_and_cleans_up(self):
        stub_path = installed.path(installed.STUB)
        stub = installed.read_bytes(stub_path)
        self.assertEqual(stub, installed.read_bytes(STUB32))
        self.assertEqual(pe.machine(stub_path), pe.I386)
        package, notes = pack_with_installed_tool(self, "PE32 smoke")
        self.assertEqual(notes.splitlines()[0], "zerud: %s: the stub" % stub_path)
        # The stub's code as installed; its headers and resources carry the
        # package's identity and the whole file's checksum.
        image, packed = pe.Image(stub), pe.Image(installed.read_bytes(package))
        code = slice(image.headers_size(), image.resource_offset())
        self.assertEqual(packed.data[code], image.data[code])
        self.assertEqual(packed.stored_checksum(), pe.checksum(packed.data, packed.checksum_offset()))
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

    def test_chosen_directory_through_the_dialog_and_the_browser_in_german(self):
        case = RunCase(self)
        offered = case.dir + "\\Ziel"
        chosen = offered + "\\unterordner"
        os.makedirs(winenv.prefix_path(chosen))
        files = [("docs\\liesmich.txt", stubrun.text_file(40), {"imploded"}),
                 ("setup.exe", stubrun.TARGET, {"target"})]
        package = stubrun.build_package(self, files, title="Gew\u00e4hlt", directory=offered,
                                        flags=stubrun.NO_REBOOT_DELETE, stub=STUB32)

        exit_code = case.run(package, script=[
            "click id=%d ctl=%d %s" % (BROWSE, EXTRACT, FIRST_WINDOW),
            "select id=%d text=[unterordner] notify=dblclk ctl=%d %s"
            % (BROWSER_DIRECTORIES, BROWSER_PATH_BOX, NEXT_WINDOW),
            "sleep seconds=2",
            "click id=%d ctl=%d closes %s" % (BROWSER_OK, BROWSER_PATH_BOX, NEXT_WINDOW),
            "sleep seconds=2",
            "click id=%d ctl=%d closes %s" % (EXTRACT, EXTRACT, NEXT_WINDOW),
            "exit code=0 timeout=300",
        ], sleep_ms=1000, list_dir=".", locale="de_DE.UTF-8", timeout=RUN_TIMEOUT)

        self.assertEqual(exit_code, 0)
        dialogs = windows_with(case.records, EXTRACT)
        self.assertEqual(dialogs[0]["title"], "Entpackverzeichnis")
        self.assertEqual(winenv.control(dialogs[0], EXTRACT)["text"], "&Entpacken")
        self.assertEqual(winenv.control(dialogs[0], SHOWN_PATH)["text"], offered)
        browser = windows_with(case.records, BROWSER_PATH_BOX)[-1]
        self.assertEqual(winenv.control(browser, BROWSER_DRIVES_LABEL)["text"], "&Laufwerke:")
        self.assertEqual(winenv.control(browser, BROWSER_PATH_BOX)["text"].lower(), chosen.lower())
        self.assertEqual(winenv.control(dialogs[-1], SHOWN_PATH)["text"].lower(), chosen.lower())
        self.assertEqual(windows_with(case.records, ERROR_ABORT), [])
        # The files are where the user chose, and the target ran there and
        # was waited for.
        record = case.record()
        self.assertEqual(record["current_dir"].lower(), chosen.lower())
        self.assertIn("end_unix_ms", record)
        listed, _ = stubrun.listed_files(record)
        self.assertEqual(listed, {name: (len(content), zlib.crc32(content)) for name, content in package.files.items()})
        with open(os.path.join(winenv.prefix_path(chosen), "docs", "liesmich.txt"), "rb") as f:
            self.assertEqual(f.read(), package.files["docs\\liesmich.txt"])

    def test_damaged_package_shows_error_13_in_french(self):
        files = package_files()
        package = stubrun.build_package(self, files, title="Endommag\u00e9", stub=STUB32)
        # A byte of the second record's imploded data.
        package.flip_bit(package.layout["records"][1][0] + 60, bit=3)
        case = RunCase(self)

        exit_code = case.run(package, script=[
            'click id=%d has="ZRK013" closes %s' % (ERROR_ABORT, FIRST_WINDOW),
            "exit code=0 timeout=300",
        ], locale="fr_FR.UTF-8", timeout=RUN_TIMEOUT)

        self.assertEqual(exit_code, 0)
        dialog = windows_with(case.records, ERROR_ABORT)[0]
        self.assertEqual(winenv.control(dialog, ERROR_MESSAGE)["text"], stubrun.message(13, "French"))
        self.assertEqual([winenv.control(dialog, b)["enabled"] for b in (ERROR_ABORT, ERROR_RETRY, ERROR_IGNORE)],
                         [True, False, False])
        self.assertEqual(winenv.control(dialog, ERROR_DETAIL_1)["text"], package.windows)
        self.assertFalse(case.record_exists(), "a target ran")
        self.assertEqual(stubrun.qib_dirs(), set())
        self.assertEqual(stubrun.pending_renames(), [])

    def test_damaged_lzma_record_run_quietly_shows_nothing_logs_the_data_error_and_leaves_nothing(self):
        package = stubrun.build_package(self, package_files(), title="Quiet\r\nforged", stub=STUB32, lzma=True)
        self.assertEqual({method for _, method in package.layout["records"]}, {2})
        # A byte in the middle of the second record's share of its block.
        start, size = package.record_data(1)
        package.flip_bit(start + size // 2, bit=3)
        package.refresh_archive_crc()
        case = RunCase(self)
        log_name = "\u0436\u0443\u0440\u043d\u0430\u043b setup.txt"

        exit_code = case.run(package, cmdline='/Q /L "%s"' % log_name, locale="C.UTF-8", timeout=RUN_TIMEOUT)

        self.assertEqual(exit_code, 1603)
        self.assertEqual(winenv.shown_windows(case.records), [])
        self.assertFalse(case.record_exists(), "a target ran")
        self.assertEqual(stubrun.qib_dirs(), set())
        with open(winenv.prefix_path(case.dir + "\\" + log_name), encoding="utf-8") as f:
            logged = f.read()
        self.assertIn(" start: package %s, stub " % package.windows, logged)
        self.assertIn("Quiet<0D><0A>forged is unpacked", logged)
        self.assertNotIn("\nforged", logged)
        self.assertNotIn("error 13: ", logged)
        self.assertTrue(any("error %d: %s" % (code, stubrun.message(code)) in logged for code in (35, 39, 40)), logged)
        self.assertIn("unattended: the error dialog is not shown; answered Abort", logged)
        self.assertTrue(logged.endswith("end: failed, exit code 1603\n"), logged)


    def test_release_stub_refuses_every_swap_on_the_way_to_t(self):
        package = stubrun.build_package(self, package_files(), title="PE32 swaps", stub=STUB32,
                                        flags=stubrun.NO_REBOOT_DELETE)
        place = Place(self)
        vendor = place.base + "\\vendor"
        strikes = [  # (record, wait for, rename)
            (place.base + "\\a1.record", place.dir + "\\QIB*.tmp", place.dir),
            (place.base + "\\a2.record", place.dir + "\\QIB*.tmp", vendor),
            (place.base + "\\a3.record", place.target_record, place.dir),
        ]
        attackers = [place.start_attacker(wait_for, rename, rename + ".old", record=record)
                     for record, wait_for, rename in strikes]
        exit_code = place.run_stub(package, sleep_ms=2000, timeout=RUN_TIMEOUT)
        for attacker in attackers:
            attacker.wait(timeout=120)
        record = winenv.read_record(place.target_record)
        for path, _, _ in strikes:
            seen = winenv.read_record(path)
            self.assertNotEqual(seen["waited_for"], "timeout", path)
            self.assertEqual(int(seen["renamed"]), ERROR_SHARING_VIOLATION, path)
            self.assertLess(int(seen["renamed_unix_ms"]), int(record["end_unix_ms"]), path)
        self.assertEqual(exit_code, TARGET_EXIT)
        self.assertEqual(stubrun.listed_files(record)[0], own_files(package))
        self.assertIn("removed " + record["listed_dir"], place.log_text())
        place.check_nothing_outside(self)


if __name__ == "__main__":
    unittest.main()
