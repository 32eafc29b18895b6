"""The pictures of the stub's windows in docs/, taken from the stub itself
under Wine (scripts/screenshots runs this): zerud64.exe, built from the same
sources as the release stub, shows real packages while the UI driver holds
the window; each picture is the part of a screenshot of the Wine desktop
that the window covers.

usage: screenshots_run.py [--dpi N] OUT_DIR [PICTURE.png ...]
    Writes every picture, or only those named, into OUT_DIR. With --dpi N
    the windows are shown at N DPI (Wine's LogPixels, in a prefix of its
    own) and each picture's name gets the scale: NAME-150.png at 144 DPI."""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

import winenv
import stubrun

ENGLISH, GERMAN = "en_US.UTF-8", "de_DE.UTF-8"
TITLE = "ZeRud Demo 1.0"
CHOSEN_DIRECTORY = r"C:\Program Files\Vandrel\Demo"
INTERNET_URL = "http://www.example.com/zerud/wininet"

# Control ids: the Extraction Directory dialog, the directory browser, the
# error dialog, the information dialog.
EXTRACT, DIRECTORY_CANCEL, BROWSE = 110, 109, 111
BROWSER_PATH_BOX, BROWSER_CANCEL = 1088, 2
ERROR_ABORT = 101
INFO_CANCEL = 1
LICENCE_BOX, LICENCE_DECLINE = 1201, 2
LICENCE_TEXT = ("ZeRud Demo 1.0 Licence Agreement\n\n"
                "1. You may install and use the software on any number of computers.\n"
                "2. You may not sell it.\n"
                "3. The software comes without any warranty.\n")

# Wine has painted a held window by the time the driver reports it; the
# pause lets it reach the X server too before the screen is read.
PAINT_SETTLE_SECONDS = 0.3


# ---------------------------------------------------------------- pictures --


def save_window(screenshot, window, path):
    """Cuts a window's screen rectangle (from a driver record) out of a
    screenshot. Without the PNG's time stamps, an unchanged window gives an
    unchanged file."""
    left, top, right, bottom = window["rect"]
    geometry = "%dx%d+%d+%d" % (right - left, bottom - top, left, top)
    subprocess.run(["convert", screenshot, "-crop", geometry, "+repage", "-strip", path], check=True)


def capture_held(work, path):
    """An on_hold callback of the driver that saves the held window."""
    def capture(window):
        time.sleep(PAINT_SETTLE_SECONDS)
        save_window(winenv.screenshot(os.path.join(work, "screen.png")), window, path)
    return capture


def run_holding(package, script, path, work, locale=ENGLISH):
    """Runs a package under the driver; the script's `hold name=shot` step is
    where the picture is taken."""
    winenv.run_with_driver(package, script=script, locale=locale, timeout=60,
                           on_hold={"shot": capture_held(work, path)})


# ---------------------------------------------------------------- packages --


def target_bytes():
    with open(stubrun.TARGET, "rb") as f:
        return f.read()


def chosen_directory_package(work):
    """A package that asks where to extract, offering CHOSEN_DIRECTORY."""
    files = [("readme.txt", b"Extracted where the user chose.\r\n", set()), ("setup.exe", target_bytes(), {"target"})]
    return stubrun.build_package(None, files, title=TITLE, directory=CHOSEN_DIRECTORY, flags=stubrun.NO_REBOOT_DELETE,
                                 out_dir=work, name="demo.exe").path


def info_package(work):
    """A package that needs the Internet components, beside a damaged
    schannel.dll, which the library search finds first."""
    package = os.path.join(work, "demo.exe")
    command = [stubrun.mkpkg_path(), "--stub", winenv.stub_path(), "--out", package, "--title", TITLE,
               "--version", "1", "--flags", str(stubrun.NO_REBOOT_DELETE), "--internet-url", INTERNET_URL,
               "--file", "setup.exe", stubrun.TARGET, "--target"]
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    with open(os.path.join(work, "schannel.dll"), "wb") as f:
        f.write(b"not a library")
    return package


# ------------------------------------------------------- the windows shown --


def extraction_directory(path, work, locale):
    package = chosen_directory_package(work)
    run_holding(package, ["hold name=shot ctl=%d" % EXTRACT,
                          "click id=%d ctl=%d closes" % (DIRECTORY_CANCEL, EXTRACT),
                          "exit code=0"], path, work, locale)


def directory_browser(path, work, locale):
    package = chosen_directory_package(work)
    run_holding(package, ["click id=%d ctl=%d" % (BROWSE, EXTRACT),
                          "hold name=shot ctl=%d" % BROWSER_PATH_BOX,
                          "click id=%d ctl=%d closes" % (BROWSER_CANCEL, BROWSER_PATH_BOX),
                          "click id=%d ctl=%d closes" % (DIRECTORY_CANCEL, EXTRACT),
                          "exit code=0"], path, work, locale)


def error_dialog(path, work, locale):
    """Error 47, the chosen directory cannot be made: its parent stands for a
    place the user may not write to. /sys refuses new directories even to
    root (EPERM), which Wine reports as access denied."""
    parent = winenv.prefix_path(CHOSEN_DIRECTORY.rpartition("\\")[0])
    if os.path.islink(parent):
        os.remove(parent)  # left by a run that was stopped
    os.symlink("/sys", parent)
    try:
        package = chosen_directory_package(work)
        run_holding(package, ["click id=%d ctl=%d closes" % (EXTRACT, EXTRACT),
                              "hold name=shot has=ZRK047",
                              "click id=%d has=ZRK047 closes" % ERROR_ABORT,
                              "click id=%d ctl=%d closes" % (DIRECTORY_CANCEL, EXTRACT),
                              "exit code=0"], path, work, locale)
    finally:
        os.remove(parent)


def licence_package(work):
    """A package with a licence page."""
    src = os.path.join(work, "src")
    os.makedirs(src)
    shutil.copy(stubrun.TARGET, os.path.join(src, "setup.exe"))
    licence = os.path.join(work, "licence.txt")
    with open(licence, "w", encoding="utf-8") as f:
        f.write(LICENCE_TEXT)
    package = os.path.join(work, "demo.exe")
    tool = os.path.join(winenv.build_dir("host"), "zerud")
    subprocess.run([tool, "pack", "--stub", winenv.stub_path(), "-o", package, "--title", TITLE, "--no-progress",
                    "--target", "setup.exe", "--licence", licence, src], stdout=subprocess.DEVNULL, check=True)
    return package


def licence_page(path, work, locale):
    package = licence_package(work)
    run_holding(package, ["hold name=shot ctl=%d" % LICENCE_BOX,
                          "click id=%d ctl=%d closes" % (LICENCE_DECLINE, LICENCE_BOX),
                          "exit code=0"], path, work, locale)


def info_dialog(path, work, locale):
    package = info_package(work)
    run_holding(package, ["hold name=shot ctl=%d" % INFO_CANCEL,
                          "click id=%d ctl=%d closes" % (INFO_CANCEL, INFO_CANCEL),
                          "exit code=0"], path, work, locale)


# --------------------------------------------------- the progress at 50 % --
# The bar moves with the bytes written. A package whose first file brings it
# to 50 % and whose next files are empty keeps it there while the stub
# creates them; the run is frozen (SIGSTOP) as soon as the first of them
# exists, and the picture taken.

PAUSE_FILES = 1000  # about a second of standstill under Wine
FLOAT_TENTH = struct.unpack("<f", struct.pack("<f", 0.1))[0]


def tenth_of(count):
    """The stub's tenth of a byte count (a float 0.1, the product truncated)."""
    return int(count * FLOAT_TENTH)


def percent_after_first_file(package, first_size):
    """The bar's percentage once the first file is written: the integrity
    pass counts a tenth of the archive, the files their bytes, against the
    unpacked size and its tenth."""
    archive = os.path.getsize(package.path) - package.layout["first_record_offset"]
    unpacked = sum(len(content) for content in package.files.values())
    return int((tenth_of(archive) + first_size) * (100.0 / (unpacked + tenth_of(unpacked))))


def standstill_package(work, first_size):
    files = [("readme.txt", stubrun.text_file(first_size // 36 + 1)[:first_size], set())]
    files += [("pause\\%04d.txt" % i, b"", set()) for i in range(PAUSE_FILES)]
    files += [("setup.exe", target_bytes(), {"target"})]
    return stubrun.build_package(None, files, title=TITLE, flags=stubrun.NO_REBOOT_DELETE, out_dir=work,
                                 name="demo.exe")


def half_way_package(work):
    """The standstill package whose first file takes the bar to 50.5 %: what
    the archive adds besides the files' bytes is measured on a first build."""
    target = len(target_bytes())
    trial = standstill_package(work, target)
    overhead = os.path.getsize(trial.path) - trial.layout["first_record_offset"] - 2 * target
    # (first + (first + target + overhead) / 10) / (1.1 (first + target)) = 0.505
    first = int((0.4555 * target - 0.1 * overhead) / 0.5445)
    package = standstill_package(work, first)
    percent = percent_after_first_file(package, first)
    if percent != 50:
        raise RuntimeError("the first file takes the bar to %d %%, not 50 %%" % percent)
    return package


def wait_for_standstill(first_pause_file, run):
    """Waits until the stub made the first empty file, while the run goes on."""
    temp = stubrun.temp_unix()
    while run.is_alive():
        for name in stubrun.qib_dirs():
            if os.path.exists(os.path.join(temp, name, first_pause_file)):
                return os.path.join(temp, name)
        time.sleep(0.001)
    raise RuntimeError("the run ended before the bar stood still")


def frozen_screenshot(package, run, shot):
    """Freezes the run at the standstill and takes a screenshot; checks that
    the bar had not moved on."""
    extracted = wait_for_standstill(os.path.join("pause", "0000.txt"), run)
    processes = winenv.windows_processes(winenv.windows_path(package.path))
    for pid in processes:
        os.kill(pid, signal.SIGSTOP)
    try:
        if os.path.exists(os.path.join(extracted, "setup.exe")):
            raise RuntimeError("the run was frozen too late: the bar had moved on")
        time.sleep(PAINT_SETTLE_SECONDS)
        winenv.screenshot(shot)
    finally:
        for pid in processes:
            os.kill(pid, signal.SIGCONT)


def progress_window(path, work, locale):
    package = half_way_package(work)
    outcome = {}

    def drive():
        try:
            outcome["records"] = winenv.run_with_driver(package.path, script=["expect class=ZERUD32", "exit code=0"],
                                                        locale=locale, timeout=120)[1]
        except BaseException as e:  # passed on below
            outcome["error"] = e

    run = threading.Thread(target=drive)
    run.start()
    shot = os.path.join(work, "screen.png")
    try:
        frozen_screenshot(package, run, shot)
    finally:
        run.join()
    if "error" in outcome:
        raise outcome["error"]
    main_window = [r for r in winenv.window_records(outcome["records"]) if r["class"] == "ZERUD32"][-1]
    save_window(shot, main_window, path)


# ---------------------------------------------------------------------------

PICTURES = [
    # (file, how it is taken, locale)
    ("progress-window-50.png", progress_window, ENGLISH),
    ("progress-window-de.png", progress_window, GERMAN),
    ("extraction-directory-en.png", extraction_directory, ENGLISH),
    ("extraction-directory-de.png", extraction_directory, GERMAN),
    ("browser.png", directory_browser, ENGLISH),
    ("browser-de.png", directory_browser, GERMAN),
    ("error-dialog-en.png", error_dialog, ENGLISH),
    ("error-dialog-de.png", error_dialog, GERMAN),
    ("info-dialog.png", info_dialog, ENGLISH),
    ("info-dialog-de.png", info_dialog, GERMAN),
    ("licence-page-en.png", licence_page, ENGLISH),
    ("licence-page-de.png", licence_page, GERMAN),
]

# The scale a DPI stands for, as Windows' display settings name it.
SCALES = {96: 100, 120: 125, 144: 150, 168: 175, 192: 200}


def at_dpi(dpi, args):
    """The same pictures at another DPI, each named with its scale, taken in
    the Wine environment of that DPI."""
    if dpi not in SCALES:
        sys.stderr.write("screenshots: --dpi takes one of %s\n" % ", ".join(map(str, sorted(SCALES))))
        return 2
    out_dir = os.path.abspath(args[0])
    run = winenv.run_at_dpi(dpi, [sys.executable, os.path.abspath(__file__), "--suffix", "-%d" % SCALES[dpi],
                                  out_dir] + args[1:])
    sys.stdout.write(run.stdout)
    return run.returncode


def main(args):
    if len(args) > 1 and args[0] == "--dpi":
        return at_dpi(int(args[1]), args[2:])
    suffix = ""
    if len(args) > 1 and args[0] == "--suffix":
        suffix, args = args[1], args[2:]
    if not args:
        sys.stderr.write(__doc__.split("usage: ")[1])
        return 2
    out_dir, wanted = args[0], set(args[1:])
    unknown = wanted - {name for name, _, _ in PICTURES}
    if unknown:
        sys.stderr.write("screenshots: no such picture: %s\n" % ", ".join(sorted(unknown)))
        return 2
    os.makedirs(out_dir, exist_ok=True)
    for name, take, locale in PICTURES:
        if wanted and name not in wanted:
            continue
        work = tempfile.mkdtemp(prefix="zerud-shot-")
        path = os.path.join(out_dir, name.replace(".png", suffix + ".png"))
        try:
            take(path, work, locale)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print("screenshots: %s" % path, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
