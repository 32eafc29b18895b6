"""The Wine helpers the e2e tests stand on: starting programs (command line,
directory, exit code, locale, show command), prefix paths, the registry and
screenshots."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pe
import winenv

TARGET = winenv.fixture("fixture_target")
DIALOG = winenv.fixture("fixture_dialog")


class TargetRun:
    """fixture_target with its record in a fresh directory of the prefix."""

    def __init__(self, test):
        self.dir = winenv.fresh_temp_dir("target")
        test.addCleanup(shutil.rmtree, winenv.prefix_path(self.dir), True)
        self.record_path = self.dir + "\\target.record"

    def env(self, **more):
        env = {"ZERUD_FIXTURE_RECORD": self.record_path}
        env.update(more)
        return env

    def record(self):
        return winenv.read_record(self.record_path)


class ProgramHeaders(unittest.TestCase):
    def test_pe_names_the_machine_scripts_wine_env_starts_a_program_for(self):
        # (program, what pe.py prints, its exit status)
        cases = [
            (winenv.stub_path("win64"), "x86_64\n", 0),
            (winenv.stub_path("win32"), "i386\n", 0),
            (os.path.join(winenv.ROOT, "tests", "e2e", "pe.py"), "", 1),
        ]
        for program, output, status in cases:
            with self.subTest(os.path.basename(program)):
                result = subprocess.run([sys.executable, pe.__file__, program], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, universal_newlines=True)
                self.assertEqual((result.stdout, result.returncode), (output, status), result.stderr)


class RunWindows(unittest.TestCase):
    def test_arguments_directory_and_exit_code(self):
        # (arguments, exit code asked for)
        cases = [
            ([], 0),
            (["/D:C:\\some dir", "plain", 'with "quotes"'], 7),
            (["x"], 255),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                run = TargetRun(self)
                before = time.time() * 1000
                result = winenv.run_windows(TARGET, args, env=run.env(ZERUD_FIXTURE_EXIT_CODE=str(code)),
                                            cwd=run.dir)
                after = time.time() * 1000
                self.assertEqual(result.exit_code, code)
                record = run.record()
                self.assertEqual(record["current_dir"].lower(), run.dir.lower())
                self.assertEqual(record["module"], winenv.windows_path(TARGET))
                self.assertTrue(before - 1000 <= int(record["start_unix_ms"]) <= after + 1000, record)
                for arg in args:
                    self.assertIn(arg.replace('"', '\\"'), record["command_line"])

    def test_record_lands_where_prefix_path_says(self):
        run = TargetRun(self)
        self.assertTrue(run.dir.lower().startswith(winenv.windows_temp_dir().lower() + "\\"))
        winenv.run_windows(TARGET, env=run.env())
        self.assertTrue(os.path.isfile(winenv.prefix_path(run.record_path)))

    def test_prefix_path_maps_drives(self):
        for win, unix in [(winenv.windows_path("/usr/share"), "/usr/share"),
                          ("C:\\windows\\system32", os.path.join(winenv.PREFIX, "drive_c", "windows", "system32"))]:
            with self.subTest(win):
                self.assertEqual(os.path.realpath(winenv.prefix_path(win)), os.path.realpath(unix))
                self.assertTrue(os.path.isdir(winenv.prefix_path(win)))

    def test_locale_sets_the_system_locale(self):
        for name in ["en_US.UTF-8", "de_DE.UTF-8", "fr_CA.UTF-8", "es_MX.UTF-8", "it_IT.UTF-8"]:
            with self.subTest(name):
                run = TargetRun(self)
                winenv.run_windows(TARGET, env=run.env(), locale=name)
                self.assertEqual(int(run.record()["system_lcid"]), winenv.lcid_of(name))


class RunWithDriver(unittest.TestCase):
    def test_exact_command_line_show_command_and_locale(self):
        cmdline = '"C:\\Odd Name.exe"  /D:"C:\\a b"   tail'
        # SW_HIDE, as a launcher starting a companion program hidden passes it.
        sw_hide = 0
        run = TargetRun(self)
        exit_code, _ = winenv.run_with_driver(TARGET, cmdline=cmdline, show=sw_hide, locale="de_DE.UTF-8",
                                              env=run.env(ZERUD_FIXTURE_EXIT_CODE="0x12345"))
        self.assertEqual(exit_code, 0x12345)
        record = run.record()
        self.assertEqual(record["command_line"], cmdline)
        self.assertEqual(int(record["show_window"]), sw_hide)
        self.assertEqual(int(record["system_lcid"]), winenv.lcid_of("de_DE"))

    def test_working_directory(self):
        run = TargetRun(self)
        winenv.run_with_driver(TARGET, cwd=run.dir, env=run.env())
        self.assertEqual(run.record()["current_dir"].lower(), run.dir.lower())


class Registry(unittest.TestCase):
    KEY = "HKCU\\Software\\ZeRud Test"

    def setUp(self):
        self.addCleanup(winenv.reg_delete, self.KEY)

    def test_round_trip_by_kind(self):
        cases = [
            ("text", "C:\\Program Files\\two  blanks", "REG_SZ"),
            ("number", 0xDEADBEEF, "REG_DWORD"),
            ("bytes", b"\x00\xff\x10", "REG_BINARY"),
        ]
        for name, value, kind in cases:
            with self.subTest(kind):
                winenv.reg_add(self.KEY, name, value, kind)
                self.assertEqual(winenv.reg_query(self.KEY, name), value)
        winenv.reg_delete(self.KEY, "text")
        self.assertIsNone(winenv.reg_query(self.KEY, "text"))
        self.assertIsNone(winenv.reg_query(self.KEY + "\\Missing", "text"))

    def test_32_bit_view_is_the_wow64_node(self):
        key = "HKLM\\Software\\ZeRud Test"
        self.addCleanup(winenv.reg_delete, key, None, 32)
        winenv.reg_add(key, "Dir", "C:\\from32", view=32)
        self.assertEqual(winenv.reg_query(key, "Dir", view=32), "C:\\from32")
        self.assertEqual(winenv.reg_query("HKLM\\Software\\Wow6432Node\\ZeRud Test", "Dir"), "C:\\from32")
        self.assertIsNone(winenv.reg_query(key, "Dir", view=64))


class Screenshot(unittest.TestCase):
    def test_dialog_colour_at_its_client_area(self):
        color = random.randrange(0x1000000)
        rgb = (color >> 16, (color >> 8) & 0xFF, color & 0xFF)
        shot = {}
        work = tempfile.mkdtemp(prefix="zerud-shot-")
        self.addCleanup(shutil.rmtree, work, True)

        def take(window):
            shot["window"] = window
            shot["image"] = winenv.read_pixels(winenv.screenshot(os.path.join(work, "screen.png")))

        run_dir = winenv.fresh_temp_dir("shot")
        self.addCleanup(shutil.rmtree, winenv.prefix_path(run_dir), True)
        env = {"ZERUD_FIXTURE_COLOR": "%06x" % color, "ZERUD_FIXTURE_RECORD": run_dir + "\\dialog.record"}
        winenv.run_with_driver(DIALOG, script=["hold name=painted", "click id=101"], env=env,
                               on_hold={"painted": take})
        image, window = shot["image"], shot["window"]
        left, top, right, bottom = window["client"]
        # A corner of the client area that no control covers.
        self.assertEqual(winenv.pixel(image, left + 2, bottom - 3), rgb)
        self.assertEqual(winenv.pixel(image, right - 3, bottom - 3), rgb)
        # Outside the window: the desktop. Wine's virtual desktop draws the
        # caption as Windows does (bare X windows would show none).
        w_left, w_top, w_right, _ = window["rect"]
        desktop = winenv.pixel(image, w_left - 5, w_top - 5)
        self.assertNotEqual(desktop, rgb)
        self.assertNotEqual(winenv.pixel(image, (w_left + w_right) // 2, (w_top + top) // 2), desktop)


if __name__ == "__main__":
    unittest.main()
