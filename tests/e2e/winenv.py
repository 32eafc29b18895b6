"""Helpers of the end-to-end tests: Windows programs under Wine.

How the e2e tests run
---------------------
Every ``tests/e2e/test_*.py`` is a python ``unittest`` module. The win64
build's ctest entry ``e2e`` runs them all in one process::

    scripts/wine-env run -- python3 tests/e2e/run_batch.py 'test_*.py'

and runs a test that fails once more alone: one that then passes is named
as unsteady and does not fail the batch (see run_batch.py).

The win32 build's ctest entry ``e2e_pe32_smoke`` runs ``smoke32_*.py``: the
PE32 runs of the suite (a 32-bit start may cost a minute where the i386
loader is emulated), so keep them to three program starts.

One file by hand, from the repository root::

    python3 -m unittest discover -s tests/e2e -p test_driver.py -v

Importing this module outside an active Wine environment restarts the python
command inside ``scripts/wine-env run`` (a private prefix under the build
tree, an Xvfb display, a persistent wineserver; stopped again at the end).

Which builds are used: ``ZERUD_BUILD_HOST``, ``ZERUD_BUILD_WIN32`` and
``ZERUD_BUILD_WIN64``, which ``scripts/wine-env`` exports as
``scripts/builds.sh`` gives them (ctest sets them to a build's siblings;
else ``build/host``, ``build/win32`` and ``build/win64``).

Programs given as Unix paths are started as ``Z:\\...``; the prefix's own
drive is ``C:``, see :func:`prefix_path` and :func:`windows_temp_dir`. Text
files written by the ANSI programs (records of the fixtures, the stub's
files) are in code page 1252.
"""

import collections
import getpass
import json
import locale as _pylocale
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pe

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_ENV = os.path.join(ROOT, "scripts", "wine-env")


def _ensure_env():
    if os.environ.get("ZERUD_WINE_ACTIVE") and os.environ.get("DISPLAY"):
        return
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvp(WINE_ENV, [WINE_ENV, "run", "--", sys.executable] + sys.orig_argv[1:])


_ensure_env()

WINE32 = os.environ["ZERUD_WINE32"]
WINE64 = os.environ["ZERUD_WINE64"]
PREFIX = os.environ["WINEPREFIX"]

# ------------------------------------------------------------------ builds --


def build_dir(name):
    """The build directory of preset ``name`` ('host', 'win32' or 'win64')."""
    return os.environ["ZERUD_BUILD_" + name.upper()]


def fixture(name, build="win64"):
    """Path of a fixture program ('fixture_target', 'fixture_dialog') of a build."""
    return os.path.join(build_dir(build), "tests", "e2e", name + ".exe")


def driver_path():
    """Path of the UI driver (x86_64, win64 build)."""
    return fixture("zerud_uidriver")


def stub_path(build="win64"):
    """Path of the stub: zerud64.exe of the win64 build, zerud32.exe of win32."""
    return os.path.join(build_dir(build), "zerud64.exe" if build == "win64" else "zerud32.exe")


# ------------------------------------------------------------------- paths --


def windows_path(unix_path):
    """The Windows path under which Wine shows a Unix path (``Z:\\...``)."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def prefix_path(win_path):
    """The Unix path of a Windows path of the prefix, e.g. ``C:\\users\\x`` ->
    ``.../prefix/drive_c/users/x``. Drives are resolved through the prefix's
    dosdevices links, so ``Z:\\...`` maps back to ``/...``."""
    drive, rest = win_path[:2], win_path[2:]
    if len(drive) != 2 or drive[1] != ":":
        raise ValueError("not an absolute Windows path: %r" % win_path)
    base = os.path.realpath(os.path.join(PREFIX, "dosdevices", drive.lower()))
    parts = [p for p in rest.replace("\\", "/").split("/") if p]
    return os.path.join(base, *parts)


def windows_temp_dir():
    """The prefix's temporary directory as Windows programs see it
    (``GetTempPathA`` without the trailing backslash), e.g.
    ``C:\\users\\root\\Temp``. Its Unix path: ``prefix_path(windows_temp_dir())``."""
    return "C:\\users\\%s\\Temp" % getpass.getuser()


def fresh_temp_dir(tag="zerud"):
    """A new empty directory in the prefix's Temp; returns its Windows path.
    The caller removes it (``shutil.rmtree(prefix_path(path))``)."""
    base = prefix_path(windows_temp_dir())
    os.makedirs(base, exist_ok=True)
    unix = tempfile.mkdtemp(prefix=tag + "-", dir=base)
    return windows_temp_dir() + "\\" + os.path.basename(unix)


# ---------------------------------------------------------------- programs --


def loader_for(exe):
    """The Wine loader for a program: wine64 for x86_64, wine for i386."""
    machine = pe.machine(exe)
    if machine == pe.AMD64:
        return WINE64
    if machine == pe.I386:
        return WINE32
    raise ValueError("%s: unsupported machine 0x%x" % (exe, machine))


def lcid_of(locale_name):
    """The Windows LCID Wine derives from a POSIX locale name such as
    'de_DE.UTF-8' (0x407)."""
    wanted = locale_name.split(".")[0]
    return next(lcid for lcid, name in _pylocale.windows_locale.items() if name == wanted)


def _environment(env, locale):
    full = dict(os.environ)
    if locale:
        # Wine takes the system and user locale of each process from the
        # Unix locale: de_DE.UTF-8 gives GetSystemDefaultLCID() 0x407.
        full["LC_ALL"] = locale
    full.update(env or {})
    return full


def _unix_dir(path):
    if path and len(path) > 1 and path[1] == ":":
        return prefix_path(path)
    return path


WindowsRun = collections.namedtuple("WindowsRun", "exit_code stdout stderr")


def start_windows(exe, args=(), env=None, locale=None, cwd=None, **popen_options):
    """Starts a Windows program as :func:`run_windows` does, without waiting:
    returns the ``subprocess.Popen`` (its ``wait()`` gives the exit code's
    low 8 bits). The caller waits for it or kills it."""
    return subprocess.Popen([loader_for(exe), exe] + list(args), env=_environment(env, locale),
                            cwd=_unix_dir(cwd), **popen_options)


def run_windows(exe, args=(), timeout=60, env=None, locale=None, cwd=None):
    """Runs a Windows program with the loader its PE header needs and waits
    for it; returns ``(exit_code, stdout, stderr)``, the exit code as Wine's
    Unix status gives it (the low 8 bits; :func:`run_with_driver` reports all
    32). ``env`` adds environment variables, ``locale`` sets LC_ALL (e.g.
    'de_DE.UTF-8'), ``cwd`` may be a Unix or a Windows path. Raises
    ``subprocess.TimeoutExpired`` after ``timeout`` seconds."""
    process = start_windows(exe, args, env, locale, cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise
    return WindowsRun(process.returncode, stdout, stderr)


def windows_processes(name):
    """Unix pids of the running Wine processes whose command line mentions
    ``name`` (case-insensitive), e.g. a program's file name: to check that a
    program is still running, or no longer."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            loader = os.path.basename(os.readlink("/proc/%s/exe" % entry))
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command_line = f.read().replace(b"\0", b" ").decode("utf-8", errors="replace")
        except OSError:
            continue  # gone meanwhile, a zombie, or not ours
        if loader.startswith("wine") and name.lower() in command_line.lower():
            found.append(int(entry))
    return found


def wait_for_end(name, timeout=10):
    """Waits until no Wine process mentions ``name`` (see
    :func:`windows_processes`); returns whether that happened in time. A
    terminated Windows process may need a moment to leave the Unix side."""
    deadline = time.monotonic() + timeout
    while windows_processes(name):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


class DriverError(AssertionError):
    """The UI driver failed: a step found no window in time, a control was
    missing or disabled, the program ended too early or ran too long.
    ``records`` holds everything the driver reported, ``driver_status`` its
    exit code (1 usage/script, 2 step, 3 overall timeout, 4 stopped)."""

    def __init__(self, message, records, driver_status, stderr):
        super().__init__(message)
        self.records = records
        self.driver_status = driver_status
        self.stderr = stderr


def _parse_records(text):
    records = []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("{"):
            records.append(json.loads(line))
    return records


def _serve_holds(hold_dir, on_hold):
    for name in os.listdir(hold_dir):
        if not name.endswith(".hold"):
            continue
        path = os.path.join(hold_dir, name)
        try:
            with open(path, encoding="utf-8") as f:
                window = json.loads(f.read())
        except (OSError, ValueError):
            continue  # still being written
        callback = (on_hold or {}).get(name[:-len(".hold")])
        try:
            if callback:
                callback(window)
        finally:
            os.remove(path)


def _driver_command(exe, args, script_file, work, timeout, cwd, cmdline, show, every_process, no_console):
    command = [WINE64, driver_path(), "--script", windows_path(script_file), "--timeout", str(timeout),
               "--hold-dir", windows_path(work), "--stop-file", windows_path(os.path.join(work, "stop"))]
    if cwd:
        command += ["--cwd", cwd if cwd[1:2] == ":" else windows_path(cwd)]
    if show is not None:
        command += ["--show", str(show)]
    if every_process:
        command.append("--all")
    if no_console:
        command.append("--no-console")
    if cmdline is not None:
        return command + ["--cmdline", cmdline, windows_path(exe)]
    return command + ["--", windows_path(exe)] + list(args)


def _stop_driver(process, work):
    # The driver terminates the program it drives before it ends; killing
    # the driver alone would leave the program's windows to the next test.
    open(os.path.join(work, "stop"), "w").close()
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def _follow_driver(process, work, on_hold, deadline):
    try:
        while process.poll() is None:
            _serve_holds(work, on_hold)
            if time.monotonic() > deadline:
                _stop_driver(process, work)
                return
            time.sleep(0.05)
    except BaseException:
        # A failing hold callback, or an interrupted test.
        _stop_driver(process, work)
        raise


def run_with_driver(exe, args=(), script="", timeout=60, locale=None, env=None, cwd=None,
                    cmdline=None, show=None, on_hold=None, every_process=False, no_console=False):
    """Starts a Windows program under the UI driver, which follows ``script``
    (a string or a list of lines; the format is at the top of
    tests/e2e/driver/uidriver.cpp), and returns ``(exit_code, records)``:
    the program's full 32-bit exit code and the driver's JSON records (dicts)
    in order. ``cmdline`` gives the program's exact command line instead of
    one built from ``args``; ``show`` the show command of its start-up info;
    ``cwd`` a Unix or Windows directory. ``on_hold`` maps the names of the
    script's ``hold`` steps to functions called with the held window (as a
    record) while the driver waits, e.g. to take a screenshot; when one
    raises, the run is stopped and the exception passed on.
    ``every_process`` makes the driver watch the windows of every process,
    not only those of the program and the processes it starts.
    ``no_console`` starts the program without a console, as from the
    desktop: under Wine a program started from the driver, a console
    program, otherwise shares its console. Raises :class:`DriverError`
    when the driver fails."""
    if not isinstance(script, str):
        script = "\n".join(script)
    work = tempfile.mkdtemp(prefix="zerud-driver-")
    try:
        script_file = os.path.join(work, "script.txt")
        with open(script_file, "w", encoding="utf-8") as f:
            f.write(script + "\n")
        command = _driver_command(exe, args, script_file, work, timeout, cwd, cmdline, show, every_process,
                                  no_console)
        out_path = os.path.join(work, "records.jsonl")
        err_path = os.path.join(work, "stderr.txt")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen(command, env=_environment(env, locale), stdout=out, stderr=err)
            _follow_driver(process, work, on_hold, time.monotonic() + timeout + 30)
        with open(out_path, encoding="utf-8", errors="replace") as f:
            records = _parse_records(f.read())
        with open(err_path, encoding="utf-8", errors="replace") as f:
            stderr = f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    status = process.returncode
    if status != 0:
        errors = [r["message"] for r in records if r.get("event") == "error"]
        raise DriverError("UI driver failed (status %s): %s\n%s" % (status, "; ".join(errors) or stderr,
                                                                    _tail(records)),
                          records, status, stderr)
    exits = [r["code"] for r in records if r.get("event") == "exit"]
    return exits[-1], records


def _tail(records, count=6):
    return "\n".join(json.dumps(r) for r in records[-count:])


def window_records(records, title=None):
    """The driver's window records, optionally only those with this title."""
    return [r for r in records if r.get("event") == "window" and (title is None or r["title"] == title)]


def shown_windows(records):
    """Every top-level window the driver saw shown: those it read
    (``window``) and those whose program did not answer it while they were
    visible (``unanswered``, with their class and caption only)."""
    return [r for r in records if r.get("event") in ("window", "unanswered")]


def control(window, control_id):
    """The control with this id in a window record (the first one), or None."""
    for c in window["controls"]:
        if c["id"] == control_id:
            return c
    return None


def read_record(path):
    """Reads a key=value record file (as the fixtures write them, in code
    page 1252) into a dict; ``path`` may be a Unix or a Windows path."""
    with open(_unix_dir(path), encoding="cp1252") as f:
        lines = f.read().splitlines()
    return dict(line.split("=", 1) for line in lines if "=" in line)


# ------------------------------------------------------------------ screen --


def screenshot(path):
    """Saves the whole X display (the Wine desktop) as a PNG file; returns
    ``path``."""
    xwd = subprocess.run(["xwd", "-root", "-silent"], stdout=subprocess.PIPE, check=True)
    subprocess.run(["convert", "xwd:-", "png:" + path], input=xwd.stdout, check=True)
    return path


Image = collections.namedtuple("Image", "width height rgb")


def read_pixels(png):
    """Reads a picture file into ``Image(width, height, rgb)``: ``rgb`` holds
    3 bytes per pixel, rows top to bottom; see :func:`pixel`."""
    ppm = subprocess.run(["convert", png, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE,
                         check=True).stdout
    fields, pos = [], 0
    # Header: P6, width, height, maxval, separated by white space.
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        if ppm[pos:pos + 1] == b"#":
            pos = ppm.index(b"\n", pos) + 1
            continue
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("unexpected picture format %r" % fields)
    width, height = int(fields[1]), int(fields[2])
    rgb = ppm[pos + 1:pos + 1 + width * height * 3]
    return Image(width, height, rgb)


def pixel(image, x, y):
    """The (r, g, b) colour of a pixel of an :class:`Image`."""
    if not (0 <= x < image.width and 0 <= y < image.height):
        raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, image.width, image.height))
    i = (y * image.width + x) * 3
    return tuple(image.rgb[i:i + 3])


# ---------------------------------------------------------------- registry --

_VIEWS = {None: [], 32: ["/reg:32"], 64: ["/reg:64"]}


def _reg(args, view):
    return subprocess.run([WINE64, "reg"] + args + _VIEWS[view], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)


def reg_add(key, name, value, kind="REG_SZ", view=None):
    """Sets a registry value of the prefix, e.g.
    ``reg_add(r'HKCU\\Software\\ZeRud', 'Dir', r'C:\\x')``. ``kind``: REG_SZ,
    REG_EXPAND_SZ, REG_DWORD (an int), REG_BINARY (bytes)... ``view``: 32 or
    64 selects that registry view (32: what a PE32 program sees, i.e.
    HKLM\\Software\\Wow6432Node); None the 64-bit one."""
    if kind == "REG_DWORD":
        data = str(int(value))
    elif kind == "REG_BINARY":
        data = bytes(value).hex()
    else:
        data = str(value)
    result = _reg(["add", key, "/v", name, "/t", kind, "/d", data, "/f"], view)
    if result.returncode != 0:
        raise RuntimeError("reg add %s %s failed: %s" % (key, name, result.stderr.decode(errors="replace")))


def reg_query(key, name, view=None):
    """A registry value of the prefix, or None when the value (or the key)
    does not exist: str for the string kinds, int for REG_DWORD/REG_QWORD,
    bytes for REG_BINARY."""
    result = _reg(["query", key, "/v", name], view)
    if result.returncode != 0:
        return None
    for line in result.stdout.decode("utf-8", errors="replace").splitlines():
        # "    <name>    <kind>    <data>"
        parts = line.strip().split("    ", 2)
        if len(parts) < 2 or parts[0].lower() != name.lower():
            continue
        kind, data = parts[1], parts[2] if len(parts) > 2 else ""
        if kind in ("REG_DWORD", "REG_QWORD"):
            return int(data, 16)
        if kind == "REG_BINARY":
            return bytes.fromhex(data)
        return data
    return None


def reg_delete(key, name=None, view=None):
    """Deletes a registry value, or the whole key when ``name`` is None; a
    missing value or key is no error."""
    _reg(["delete", key] + (["/v", name] if name is not None else []) + ["/f"], view)



# ------------------------------------------------------ other display scales --

LOG_PIXELS_KEY = r"HKCU\Control Panel\Desktop"


def dpi_wine_dir(dpi):
    """The Wine directory (prefix, display, wineserver) of the runs at
    ``dpi`` (Wine's LogPixels): beside the active one, made once and kept."""
    return "%s-dpi%d" % (os.environ["ZERUD_WINE_DIR"].rstrip("/"), dpi)


def run_at_dpi(dpi, command, env=None, timeout=600):
    """Runs ``command`` (a list) in a Wine environment of its own whose
    display scale is ``dpi``, through scripts/wine-env; its prefix gets its
    LogPixels on the first run. Returns the CompletedProcess (output
    captured)."""
    directory = dpi_wine_dir(dpi)
    full_env = dict(os.environ, ZERUD_WINE_DIR=directory)
    for name in ("ZERUD_WINE_ACTIVE", "DISPLAY", "WINEPREFIX", "WINESERVER"):
        full_env.pop(name, None)
    full_env.update(env or {})
    marker = os.path.join(directory, "log-pixels-%d" % dpi)
    if not os.path.exists(marker):
        setting = [WINE_ENV, "run", "--", "sh", "-c",
                   '"$ZERUD_WINE64" reg add "%s" /v LogPixels /t REG_DWORD /d %d /f' % (LOG_PIXELS_KEY, dpi)]
        subprocess.run(setting, env=full_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                       timeout=timeout)
        with open(marker, "w"):
            pass
    return subprocess.run([WINE_ENV, "run", "--"] + list(command), env=full_env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=timeout, text=True)
