"""The UI driver against fixture_dialog: what it reads, what its steps do,
and that it fails loudly when a script's expectation is not met."""

import os
import shutil
import unittest

import winenv

DIALOG = winenv.fixture("fixture_dialog")
DIALOG_NAME = os.path.basename(DIALOG)
TITLE = "Driver Fixture"

# fixture_dialog's controls, as its template (fixtures/dialog.rc) defines
# them: id -> (class, text, enabled).
TEMPLATE_CONTROLS = {
    108: ("Static", "Pick a button.", True),
    110: ("Edit", "", True),
    120: ("ListBox", "", True),
    101: ("Button", "&Abort", True),
    102: ("Button", "&Retry", True),
    103: ("Button", "&Ignore", True),
    104: ("Button", "Disabled", False),
}
LIST_ENTRIES = ["alpha", "beta", "gamma"]
IDCANCEL = 2
CHOICE_RESULT_BASE = 200


class DialogRun:
    """Runs fixture_dialog under the driver with its record in a fresh
    directory of the prefix."""

    def __init__(self, test):
        self.dir = winenv.fresh_temp_dir("driver")
        test.addCleanup(shutil.rmtree, winenv.prefix_path(self.dir), True)
        self.record_path = self.dir + "\\dialog.record"

    def run(self, script, rounds=1, **kwargs):
        env = {"ZERUD_FIXTURE_RECORD": self.record_path, "ZERUD_FIXTURE_ROUNDS": str(rounds)}
        env.update(kwargs.pop("env", {}))
        return winenv.run_with_driver(DIALOG, script=script, env=env, timeout=kwargs.pop("timeout", 30), **kwargs)

    def record(self):
        return winenv.read_record(self.record_path)


class DriverReadsTheDialog(unittest.TestCase):
    def test_reports_title_controls_focus_and_geometry(self):
        exit_code, records = DialogRun(self).run(['expect title="%s"' % TITLE, "click id=101"])
        self.assertEqual(exit_code, 101)
        window = winenv.window_records(records, TITLE)[0]
        self.assertEqual(window["class"], "#32770")
        self.assertTrue(window["visible"] and window["enabled"])
        got = {c["id"]: (c["class"], c["text"], c["enabled"]) for c in window["controls"]}
        self.assertEqual(got, TEMPLATE_CONTROLS)
        listbox = winenv.control(window, 120)
        self.assertEqual((listbox["items"], listbox["selected"]), (LIST_ENTRIES, -1))
        # The dialog procedure puts the focus on the edit control.
        self.assertEqual(window["focus"], 110)

        left, top, right, bottom = window["rect"]
        c_left, c_top, c_right, c_bottom = window["client"]
        self.assertTrue(left < c_left < c_right < right and top < c_top < c_bottom < bottom, window)
        for c in window["controls"]:
            x0, y0, x1, y1 = c["rect"]
            self.assertTrue(c_left <= x0 < x1 <= c_right and c_top <= y0 < y1 <= c_bottom, c)

        events = [r["event"] for r in records]
        self.assertEqual(events[0], "start")
        self.assertEqual(events[-3:], ["gone", "exit", "end"])
        steps = [r for r in records if r["event"] == "step"]
        self.assertEqual([(s["line"], s["verb"], s["title"]) for s in steps],
                         [(1, "expect", TITLE), (2, "click", TITLE)])

    def test_reports_changes_after_a_step(self):
        run = DialogRun(self)
        _, records = run.run(['settext id=110 text="changed"', "sleep seconds=0.3", "click id=101"])
        texts = [winenv.control(w, 110)["text"] for w in winenv.window_records(records, TITLE)]
        self.assertEqual(texts[0], "")
        self.assertIn("changed", texts)


class DriverSteps(unittest.TestCase):
    # (what, script, rounds, exit code, expected record entries)
    CASES = [
        ("button by BM_CLICK", ["click id=102"], 1, 102, {"result_1": "102"}),
        ("button by WM_COMMAND", ["click id=103 via=command"], 1, 103, {"result_1": "103"}),
        ("Enter presses the default button", ["key name=enter"], 1, 101, {"result_1": "101"}),
        ("Escape cancels", ["key name=escape"], 1, IDCANCEL, {"result_1": str(IDCANCEL)}),
        ("WM_CLOSE cancels", ["close"], 1, IDCANCEL, {"result_1": str(IDCANCEL)}),
        ("SC_CLOSE cancels", ["close via=syscommand"], 1, IDCANCEL, {"result_1": str(IDCANCEL)}),
        ("text reaches the ANSI program", ['settext id=110 text="Grüße aus C:\\\\Temp"', "click id=101"], 1, 101,
         {"name_1": "Grüße aus C:\\Temp"}),
        ("selection without notification", ["select id=120 text=beta notify=none", "click id=103"], 1, 103,
         {"selection_1": "1", "result_1": "103"}),
        ("double-click on an entry", ["select id=120 index=2 notify=dblclk"], 1, CHOICE_RESULT_BASE + 2,
         {"selection_1": "2"}),
        ("the next dialog only after the first closed", ['click id=102 title="%s" closes' % TITLE,
                                                         'click id=103 title="%s"' % TITLE], 2, 103,
         {"result_1": "102", "result_2": "103"}),
        ("exit code checked", ["click id=101", "exit code=101"], 1, 101, {"result_1": "101"}),
    ]

    def test_steps(self):
        for what, script, rounds, code, expected in self.CASES:
            with self.subTest(what):
                run = DialogRun(self)
                exit_code, records = run.run(script, rounds=rounds)
                self.assertEqual(exit_code, code)
                record = run.record()
                self.assertEqual({k: record.get(k) for k in expected}, expected)
                # Every report is a whole reading, also of a dialog caught
                # while it closes.
                for window in winenv.window_records(records):
                    self.assertEqual((window["title"], {c["id"] for c in window["controls"]}),
                                     (TITLE, set(TEMPLATE_CONTROLS)))


class DriverWatchesOtherProcesses(unittest.TestCase):
    def test_all_drives_a_window_of_a_process_it_did_not_start(self):
        dialog = DialogRun(self)
        other = winenv.start_windows(DIALOG, env={"ZERUD_FIXTURE_RECORD": dialog.record_path})
        self.addCleanup(other.kill)
        self.assertIn(other.pid, winenv.windows_processes(DIALOG_NAME))
        target_dir = winenv.fresh_temp_dir("target")
        self.addCleanup(shutil.rmtree, winenv.prefix_path(target_dir), True)
        # The started program only waits; the dialog belongs to the other one.
        target_env = {"ZERUD_FIXTURE_SLEEP_MS": "5000", "ZERUD_FIXTURE_RECORD": target_dir + "\\target.record"}
        winenv.run_with_driver(winenv.fixture("fixture_target"), script=['click id=103 title="%s"' % TITLE],
                               env=target_env, every_process=True)
        self.assertEqual(other.wait(timeout=30), 103)
        self.assertEqual(dialog.record()["result_1"], "103")


class DriverFailures(unittest.TestCase):
    # (what, script, driver timeout, driver status, words of the error)
    CASES = [
        ("disabled control", ["click id=104"], 30, 2, "disabled"),
        ("missing control", ["click id=999"], 30, 2, "no control 999"),
        ("window that never appears", ['expect title="Nothing Like It" timeout=1'], 30, 2, "Nothing Like It"),
        ("program ends before the step", ["click id=101 closes", 'expect title="%s" timeout=5' % TITLE], 30, 2,
         "ended while waiting"),
        ("wrong exit code", ["click id=102", "exit code=101"], 30, 2, "not 101"),
        ("overall timeout", [], 2, 3, "timeout"),
        ("mistake in the script", ["clack id=101"], 30, 1, "unknown step 'clack'"),
        ("missing argument", ["settext id=110"], 30, 1, "needs text"),
    ]

    def test_failures(self):
        for what, script, timeout, status, words in self.CASES:
            with self.subTest(what):
                with self.assertRaises(winenv.DriverError) as caught:
                    DialogRun(self).run(script, timeout=timeout)
                self.assertEqual(caught.exception.driver_status, status)
                self.assertIn(words, str(caught.exception))
                if status != 1:
                    self.assertEqual(caught.exception.records[-1], {"event": "end",
                                                                    "status": "timeout" if status == 3 else "failed"})
                # A failed run leaves no program behind.
                self.assertTrue(winenv.wait_for_end(DIALOG_NAME))

    def test_a_failing_hold_callback_stops_the_run(self):
        def fail(window):
            raise RuntimeError("no screenshot of " + window["title"])

        with self.assertRaisesRegex(RuntimeError, "no screenshot of " + TITLE):
            DialogRun(self).run(["hold name=shot", "click id=101"], on_hold={"shot": fail})
        self.assertTrue(winenv.wait_for_end(DIALOG_NAME))


if __name__ == "__main__":
    unittest.main()
