"""The user-chosen extraction directory, through the whole stub: a package
whose default directory is not "TEMP" shows the Extraction Directory dialog,
and the user confirms, cancels, browses, or answers the errors of the free
space check and of the directory's creation."""

import os
import shutil
import struct
import tempfile
import unittest
import zlib

import winenv

STUB = winenv.stub_path("win64")
TARGET = winenv.fixture("fixture_target")

# Control ids: the Extraction Directory dialog, the browser, the error dialog.
EXTRACT, CANCEL, BROWSE, SHOWN_PATH = 110, 109, 111, 112
BROWSER_PATH_BOX, BROWSER_DIRECTORIES, BROWSER_DRIVES_LABEL = 1088, 1121, 1091
BROWSER_OK, BROWSER_CANCEL = 1, 2
ERROR_ABORT, ERROR_RETRY, ERROR_IGNORE, ERROR_MESSAGE, ERROR_DETAIL_1 = 101, 102, 103, 104, 106

README = b"Extracted where the user chose.\r\n"

# What each language's dialogs show (the driver reads the texts as UTF-8).
LANGUAGES = [
    # locale, title, Extract, Cancel, start of the explanation, browser's Cancel, its drives label
    ("en_US.UTF-8", "Extraction Directory", "E&xtract", "&Cancel", "The setup program will be extracted",
     "Cancel", "Dri&ves:"),
    ("fr_FR.UTF-8", "Répertoire d'extraction", "E&xtraire", "&Annuler", "Le programme d'installation sera extrait",
     "Annuler", "&Lecteurs :"),
    ("de_DE.UTF-8", "Entpackverzeichnis", "&Entpacken", "&Abbrechen", "Das Setup-Programm wird in folgendes",
     "Abbrechen", "&Laufwerke:"),
    ("es_ES.UTF-8", "Directorio de extracción", "&Extraer", "&Cancelar", "El programa de instalación se extraerá",
     "Cancelar", "&Unidades:"),
    ("it_IT.UTF-8", "Directory di estrazione", "E&strai", "&Annulla", "Il programma di installazione verrà",
     "Annulla", "&Unità:"),
]


# ------------------------------------------------------------------ packages --
# Stored files only, written from the layout of the archive format: an
# independent writer, so that these runs also check the stub's reader.

ARCHIVE_MARKER = (0x7FA90BCD, 0x2EC88239)
RECORD_MARKER = (0xF83CB917, 0xE437BCF4)
ARCHIVE_NO_REBOOT_DELETE = 1 << 1
ARCHIVE_UTF8_NAMES = 1 << 20
FILE_IS_TARGET = 1 << 0


def _text(value):
    return value.encode("cp1252") + b"\0"


def _ansi_form(name):
    """The name in code page 1252, '_' for a character it cannot hold."""
    return b"".join(c.encode("cp1252") if c.encode("cp1252", "ignore") else b"_" for c in name)


def build_package(path, default_directory, files, utf8_names=False):
    """Writes stub + padding + archive to ``path``. ``files``: (name, bytes,
    is_target) in order. Extracted paths are not registered for deletion at
    reboot, which keeps the shared prefix clean. With ``utf8_names`` each
    record carries its name in UTF-8 too, and its name in ANSI form."""
    with open(STUB, "rb") as f:
        stub = f.read()
    stub += b"\0" * (-len(stub) % 4)
    records = b""
    for number, (name, content, is_target) in enumerate(files, 1):
        stored = _ansi_form(name) if utf8_names else name.encode("cp1252")
        utf8 = name.encode("utf-8") if utf8_names else b""
        head_size = 35 + len(stored) + len(utf8)
        records += struct.pack("<IIBHHII", *RECORD_MARKER, 0, head_size, 0, FILE_IS_TARGET if is_target else 0,
                               number)
        records += stored + b"\0" + utf8 + b"\0"
        records += struct.pack("<III", len(content), 0, zlib.crc32(content)) + content
    strings = _text("Chosen Directory Test") + _text("") + _text("") + _text(default_directory) + _text("")
    unpacked = sum(len(content) for _, content, _ in files)
    flags = ARCHIVE_NO_REBOOT_DELETE | (ARCHIVE_UTF8_NAMES if utf8_names else 0)
    header = struct.pack("<IIBHIIII", *ARCHIVE_MARKER, 2, 27 + len(strings), flags,
                         zlib.crc32(records), len(files), unpacked)
    with open(path, "wb") as f:
        f.write(stub + header + strings + records)


# ---------------------------------------------------------------------- runs --


def quoted(text):
    """A script value: in double quotes, backslashes and quotes escaped."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


class ChoiceRun:
    """A fresh directory in the prefix's Temp (``root``, a Windows path) and
    a package whose files are a readme and the target fixture."""

    def __init__(self, test, default_directory, readme_name="docs\\readme.txt", utf8_names=False):
        self.test = test
        self.root = winenv.fresh_temp_dir("choose")
        test.addCleanup(shutil.rmtree, winenv.prefix_path(self.root), True)
        package_dir = tempfile.mkdtemp(prefix="zerud-choose-")
        test.addCleanup(shutil.rmtree, package_dir, True)
        self.package = os.path.join(package_dir, "package.exe")
        self.default = default_directory.replace("{root}", self.root)
        self.record = self.root + "\\target.record"
        with open(TARGET, "rb") as f:
            target = f.read()
        self.readme = readme_name
        build_package(self.package, self.default, [(readme_name, README, False), ("setup.exe", target, True)],
                      utf8_names)

    def path(self, relative=""):
        """The Unix path of a Windows path under ``root``."""
        return winenv.prefix_path(self.root + ("\\" + relative if relative else ""))

    def run(self, script, locale="en_US.UTF-8", on_hold=None):
        exit_code, records = winenv.run_with_driver(self.package, script=script, locale=locale, timeout=60,
                                                     env={"ZERUD_FIXTURE_RECORD": self.record}, on_hold=on_hold)
        self.test.assertEqual(exit_code, 0)
        return records

    def extracted_to(self, windows_dir):
        """Asserts that the files are in ``windows_dir`` and that the target
        ran there."""
        with open(os.path.join(winenv.prefix_path(windows_dir), *self.readme.split("\\")), "rb") as f:
            self.test.assertEqual(f.read(), README)
        record = winenv.read_record(self.record)
        self.test.assertEqual(record["current_dir"].lower(), windows_dir.lower())

    def target_started(self):
        return os.path.exists(winenv.prefix_path(self.record))


def windows_with(records, control_id):
    return [w for w in winenv.window_records(records) if winenv.control(w, control_id)]


def error_dialogs(records):
    """(message, enabled Abort/Retry/Ignore, detail) of each error dialog, in
    the order they appeared."""
    seen = {}
    for w in windows_with(records, ERROR_ABORT):
        enabled = tuple(winenv.control(w, i)["enabled"] for i in (ERROR_ABORT, ERROR_RETRY, ERROR_IGNORE))
        seen.setdefault(w["seq"], (winenv.control(w, ERROR_MESSAGE)["text"], enabled,
                                   winenv.control(w, ERROR_DETAIL_1)["text"]))
    return [seen[seq] for seq in sorted(seen)]


def error_codes(records):
    return [message.split(" : ")[0][-3:] for message, _, _ in error_dialogs(records)]


class ExtractionDirectoryDialog(unittest.TestCase):
    def test_every_language_shows_the_default_and_only_its_buttons_end_it(self):
        for locale, title, extract, cancel, explanation, browser_cancel, drives in LANGUAGES:
            with self.subTest(locale):
                run = ChoiceRun(self, "{root}\\Program Files\\Some\\Directory")
                records = run.run([
                    "expect ctl=%d" % EXTRACT,
                    "key name=escape ctl=%d" % EXTRACT,
                    "close via=syscommand ctl=%d" % EXTRACT,
                    "sleep seconds=0.5",
                    # "..." opens the browser in this language's template;
                    # its Cancel leaves the path as it was.
                    "click id=%d ctl=%d" % (BROWSE, EXTRACT),
                    "expect ctl=%d" % BROWSER_PATH_BOX,
                    "click id=%d ctl=%d closes" % (BROWSER_CANCEL, BROWSER_PATH_BOX),
                    "click id=%d ctl=%d closes" % (CANCEL, EXTRACT),
                    "exit code=0",
                ], locale=locale)
                dialogs = windows_with(records, EXTRACT)
                # One dialog throughout: Escape and the close box did not end it.
                self.assertEqual({w["seq"] for w in dialogs}, {dialogs[0]["seq"]})
                first = dialogs[0]
                self.assertEqual(first["title"], title)
                self.assertEqual(winenv.control(first, EXTRACT)["text"], extract)
                self.assertEqual(winenv.control(first, CANCEL)["text"], cancel)
                self.assertEqual(winenv.control(first, BROWSE)["text"], "...")
                self.assertTrue(winenv.control(first, -1)["text"].startswith(explanation))
                self.assertEqual({winenv.control(w, SHOWN_PATH)["text"] for w in dialogs}, {run.default})
                # The browser is modal to the dialog, which is disabled meanwhile.
                browser = windows_with(records, BROWSER_PATH_BOX)[0]
                self.assertEqual(winenv.control(browser, BROWSER_CANCEL)["text"], browser_cancel)
                self.assertEqual(winenv.control(browser, BROWSER_DRIVES_LABEL)["text"], drives)
                self.assertIn(False, [w["enabled"] for w in dialogs])
                # Cancel: the run ends without a message, creating nothing.
                self.assertEqual(error_dialogs(records), [])
                self.assertFalse(os.path.exists(run.path("Program Files")))
                self.assertFalse(run.target_started())

    def test_extract_creates_the_missing_parents_and_the_files_stay(self):
        run = ChoiceRun(self, "{root}\\Program Files\\Some\\Directory")
        records = run.run(["click id=%d ctl=%d closes" % (EXTRACT, EXTRACT), "exit code=0"])
        self.assertEqual(error_dialogs(records), [])
        run.extracted_to(run.default)


class UnicodeNamesInAChosenDirectory(unittest.TestCase):
    """A package with UTF-8 names: its default directory, an ANSI text, is
    shown and used in the same run as the UTF-8 names below it, and a path
    in an error dialog shows its own characters. Run in the environment's
    own locale: under LC_ALL=en_US.UTF-8 this Wine fails to create any
    directory whose name is not ASCII (error 2), a package with ANSI names
    as well."""

    def test_the_dialog_shows_the_directory_and_the_names_go_below_it(self):
        run = ChoiceRun(self, "{root}\\Démo", readme_name="中文\\说明.txt", utf8_names=True)
        records = run.run(["click id=%d ctl=%d closes" % (EXTRACT, EXTRACT), "exit code=0"], locale=None)
        shown = {winenv.control(w, SHOWN_PATH)["text"] for w in windows_with(records, EXTRACT)}
        self.assertEqual(shown, {run.default})
        self.assertEqual(error_dialogs(records), [])
        run.extracted_to(run.default)

    def test_an_error_names_the_unicode_path(self):
        run = ChoiceRun(self, "{root}\\Démo", readme_name="中文\\说明.txt", utf8_names=True)
        os.makedirs(run.path("Démo"))
        with open(run.path("Démo\\中文"), "wb") as f:
            f.write(b"a file where a directory should be")
        records = run.run(["click id=%d ctl=%d closes" % (EXTRACT, EXTRACT),
                           "click id=%d has=ZRK018 closes" % ERROR_ABORT, "exit code=0"], locale=None)
        self.assertEqual(error_codes(records), ["018"])
        self.assertEqual(error_dialogs(records)[0][2], run.default + "\\中文")
        self.assertFalse(run.target_started())


class ExtractionDirectoryErrors(unittest.TestCase):
    def test_creation_failure_retry_tries_again_abort_shows_the_dialog_again(self):
        run = ChoiceRun(self, "{root}\\blocker\\Out")
        blocker = run.path("blocker")
        with open(blocker, "wb") as f:
            f.write(b"a file where a directory should be")

        records = run.run([
            "click id=%d ctl=%d closes" % (EXTRACT, EXTRACT),
            "click id=%d has=ZRK047 closes" % ERROR_RETRY,
            "click id=%d has=ZRK047 closes" % ERROR_ABORT,
            "click id=%d ctl=%d closes" % (EXTRACT, EXTRACT),
            "hold name=unblock has=ZRK047",
            "click id=%d has=ZRK047 closes" % ERROR_RETRY,
            "exit code=0",
        ], on_hold={"unblock": lambda window: os.remove(blocker)})
        errors = error_dialogs(records)
        self.assertEqual(error_codes(records), ["047"] * 3)
        self.assertEqual(errors[0][1], (True, True, False))
        self.assertEqual(errors[0][2], run.default)
        self.assertEqual(len({w["seq"] for w in windows_with(records, EXTRACT)}), 2)
        run.extracted_to(run.default)

    def test_unknown_drive_error_15_abort_shows_the_dialog_ignore_goes_on(self):
        run = ChoiceRun(self, "Q:\\Nowhere\\Directory")
        records = run.run([
            "click id=%d ctl=%d closes" % (EXTRACT, EXTRACT),
            "click id=%d has=ZRK015 closes" % ERROR_ABORT,
            "click id=%d ctl=%d closes" % (EXTRACT, EXTRACT),
            "click id=%d has=ZRK015 closes" % ERROR_IGNORE,
            # Ignore went on to the creation, which fails on that drive.
            "click id=%d has=ZRK047 closes" % ERROR_ABORT,
            "click id=%d ctl=%d closes" % (CANCEL, EXTRACT),
            "exit code=0",
        ])
        self.assertEqual(error_codes(records), ["015", "015", "047"])
        self.assertEqual(error_dialogs(records)[0][1], (True, False, True))
        self.assertEqual(len({w["seq"] for w in windows_with(records, EXTRACT)}), 3)
        self.assertFalse(run.target_started())

    def test_too_little_space_error_16_retry_abort_and_ignore(self):
        # A drive whose file system reports no free space at all.
        drive = os.path.join(winenv.PREFIX, "dosdevices", "p:")
        if os.path.lexists(drive):  # left by a run that was killed
            os.remove(drive)
        os.symlink("/proc", drive)
        self.addCleanup(os.remove, drive)
        run = ChoiceRun(self, "P:\\Zerud Test")
        records = run.run([
            "click id=%d ctl=%d closes" % (EXTRACT, EXTRACT),
            "click id=%d has=ZRK016 closes" % ERROR_RETRY,
            "click id=%d has=ZRK016 closes" % ERROR_ABORT,
            "click id=%d ctl=%d closes" % (EXTRACT, EXTRACT),
            "click id=%d has=ZRK016 closes" % ERROR_IGNORE,
            "click id=%d has=ZRK047 closes" % ERROR_ABORT,
            "click id=%d ctl=%d closes" % (CANCEL, EXTRACT),
            "exit code=0",
        ])
        self.assertEqual(error_codes(records), ["016", "016", "016", "047"])
        self.assertEqual(error_dialogs(records)[0][1], (True, True, True))
        self.assertEqual(len({w["seq"] for w in windows_with(records, EXTRACT)}), 3)


class DirectoryBrowser(unittest.TestCase):
    def test_walking_into_a_directory_sets_the_path_at_once(self):
        run = ChoiceRun(self, "{root}\\start")
        os.makedirs(run.path("start\\inner"))
        records = run.run([
            "click id=%d ctl=%d" % (BROWSE, EXTRACT),
            "select id=%d text=[inner] notify=dblclk ctl=%d" % (BROWSER_DIRECTORIES, BROWSER_PATH_BOX),
            "sleep seconds=0.5",
            "click id=%d ctl=%d closes" % (BROWSER_OK, BROWSER_PATH_BOX),
            "sleep seconds=0.5",
            "click id=%d ctl=%d closes" % (EXTRACT, EXTRACT),
            "exit code=0",
        ])
        path_box = winenv.control(windows_with(records, BROWSER_PATH_BOX)[-1], BROWSER_PATH_BOX)["text"]
        self.assertEqual(path_box.lower(), (run.default + "\\inner").lower())
        shown = winenv.control(windows_with(records, EXTRACT)[-1], SHOWN_PATH)["text"]
        self.assertEqual(shown, path_box)
        run.extracted_to(run.default + "\\inner")

    def test_a_typed_directory_is_created_after_extract(self):
        run = ChoiceRun(self, "{root}\\start")
        typed = run.root + "\\typed\\new dir"
        records = run.run([
            "click id=%d ctl=%d" % (BROWSE, EXTRACT),
            "settext id=%d text=%s ctl=%d" % (BROWSER_PATH_BOX, quoted(typed), BROWSER_PATH_BOX),
            "click id=%d ctl=%d closes" % (BROWSER_OK, BROWSER_PATH_BOX),
            "sleep seconds=0.5",
            "click id=%d ctl=%d closes" % (EXTRACT, EXTRACT),
            "exit code=0",
        ])
        self.assertEqual(winenv.control(windows_with(records, EXTRACT)[-1], SHOWN_PATH)["text"], typed)
        self.assertFalse(os.path.exists(run.path("start")))
        run.extracted_to(typed)


if __name__ == "__main__":
    unittest.main()
