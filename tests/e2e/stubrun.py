"""Helpers of the tests that run whole packages under Wine: building a
package with the packer's archive writer (the host program zerud_mkpkg),
the stub's own texts, the reboot registrations, the temporary directory of
the prefix, and a disk with little room.

Import it after :mod:`winenv` (which starts the Wine environment)."""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

import winenv

ROOT = winenv.ROOT
sys.path.insert(0, os.path.join(ROOT, "res"))
import gen_resources  # noqa: E402  (the readable sources of the stub's texts)

# Archive and file flags, as the format defines them.
KEEP_FILES = 1 << 0
NO_REBOOT_DELETE = 1 << 1
HIDDEN = 1 << 3
EXIT_CODE = 1 << 16
TARGET_ARGS = 1 << 17
MAY_BE_SIGNED = 1 << 19

TARGET = winenv.fixture("fixture_target")
TARGET32 = winenv.fixture("fixture_target", build="win32")
PLANTED_DLL = os.path.join(winenv.build_dir("win64"), "tests", "e2e", "fixture_planted.dll")

# Locale of each language of the stub, by the name its source file uses.
LOCALES = {
    "English": "en_US.UTF-8",
    "French": "fr_FR.UTF-8",
    "German": "de_DE.UTF-8",
    "Spanish": "es_ES.UTF-8",
    "Italian": "it_IT.UTF-8",
}

# ------------------------------------------------------------------ texts --

_LANGUAGES = None


def language(name="English"):
    """The stub's texts in one language, from res/lang: a dict with
    ``strings`` (offset -> text) and ``texts`` (dialog key -> text)."""
    global _LANGUAGES
    if _LANGUAGES is None:
        _LANGUAGES = {lang["name"]: lang for lang in gen_resources.read_languages()}
    return _LANGUAGES[name]


def message(code, name="English"):
    """The error dialog's message of an error code (string 108 + code)."""
    return language(name)["strings"][108 + code]


def status_line(title, name="English"):
    """The status line while a package with this title is unpacked."""
    strings = language(name)["strings"]
    return strings[102] + title + strings[104]


# --------------------------------------------------------------- packages --


class Package:
    """A package built by zerud_mkpkg: ``path`` (Unix), ``windows`` (its
    Windows path), ``layout`` (marker_offset, first_record_offset, records:
    a list of (offset, method)) and ``files``: name -> content bytes."""

    def __init__(self, path, layout, files):
        self.path = path
        self.windows = winenv.windows_path(path)
        self.layout = layout
        self.files = files

    def flip_bit(self, offset, bit=0):
        with open(self.path, "r+b") as f:
            f.seek(offset)
            byte = f.read(1)[0]
            f.seek(offset)
            f.write(bytes([byte ^ (1 << bit)]))

    def refresh_archive_crc(self):
        """Makes the archive CRC right again after a change, so that the
        damage is met where the record is read, not by the integrity pass."""
        with open(self.path, "r+b") as f:
            data = f.read()
            f.seek(self.layout["marker_offset"] + 15)
            f.write(zlib.crc32(data[self.layout["first_record_offset"]:]).to_bytes(4, "little"))

    def record_data(self, index):
        """Where record ``index``'s data starts and how many bytes it has."""
        with open(self.path, "rb") as f:
            data = f.read()
        offset = self.layout["records"][index][0]
        header_size = int.from_bytes(data[offset + 9:offset + 11], "little")
        packed = int.from_bytes(data[offset + header_size - 12:offset + header_size - 8], "little")
        return offset + header_size, packed


def mkpkg_path():
    return os.path.join(winenv.build_dir("host"), "tests", "e2e", "zerud_mkpkg")


def build_package(test, files, title="", directory="TEMP", flags=0, version=2, unpacked=None,
                  stub=None, out_dir=None, name="package.exe", skipped_text=None, lzma=False):
    """Builds a package in a new directory (removed when ``test`` ends, unless
    ``out_dir`` is given). ``files`` lists (name, content, options): name with
    backslashes, content as bytes or a host path, options a set of
    'imploded' and 'target'. Texts are given as str and written in code
    page 1252; ``skipped_text`` is the header's last string (the target's
    arguments under TARGET_ARGS). With ``lzma`` every file goes in LZMA
    records, as zerud pack --method lzma writes them."""
    if out_dir is None:
        out_dir = tempfile.mkdtemp(prefix="zerud-pkg-")
        test.addCleanup(shutil.rmtree, out_dir, True)
    sources = os.path.join(out_dir, "sources")
    os.makedirs(sources, exist_ok=True)
    command = [mkpkg_path(), "--stub", stub or winenv.stub_path(), "--out", os.path.join(out_dir, name),
               "--title", title.encode("cp1252"), "--dir", directory.encode("cp1252"),
               "--flags", str(flags), "--version", str(version)]
    if unpacked is not None:
        command += ["--unpacked", str(unpacked)]
    if skipped_text is not None:
        command += ["--skipped-text", skipped_text.encode("cp1252")]
    if lzma:
        command += ["--lzma"]
    contents = {}
    for index, (file_name, content, options) in enumerate(files):
        if isinstance(content, str):
            with open(content, "rb") as f:
                content = f.read()
        source = os.path.join(sources, "%d.bin" % index)
        with open(source, "wb") as f:
            f.write(content)
        contents[file_name] = content
        command += ["--file", file_name.encode("cp1252"), source]
        command += ["--" + option for option in sorted(options)]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("zerud_mkpkg failed: %s" % result.stderr.decode(errors="replace"))
    layout = {"records": []}
    for line in result.stdout.decode().splitlines():
        if line.startswith("record="):
            offset, method = line.split()
            layout["records"].append((int(offset.split("=")[1]), int(method.split("=")[1])))
        else:
            key, value = line.split("=")
            layout[key] = int(value)
    return Package(os.path.join(out_dir, name), layout, contents)


def text_file(lines, seed=0):
    """Text that implodes well: numbered lines with some variety."""
    return "".join("%05d %s line of the sample file %d\r\n" % (i, "even" if i % 2 else "odd", seed)
                   for i in range(lines)).encode("ascii")


# ----------------------------------------------------------- temp directory --

QIB_NAME = re.compile(r"^qib[0-9a-f]{1,4}(-kept)?\.tmp$", re.IGNORECASE)  # "-kept": a package that keeps its files


def temp_unix():
    return winenv.prefix_path(winenv.windows_temp_dir())


def qib_dirs(unix_dir=None):
    """Names of the QIB….tmp directories in a directory (default the
    prefix's Temp)."""
    unix_dir = unix_dir or temp_unix()
    return {name for name in os.listdir(unix_dir)
            if QIB_NAME.match(name) and os.path.isdir(os.path.join(unix_dir, name))}


def remove_qib_dirs(test, unix_dir=None):
    """Removes QIB….tmp directories (of earlier runs) now and when the test
    ends, so that each test sees only its own."""
    def remove():
        base = unix_dir or temp_unix()
        for name in qib_dirs(base):
            shutil.rmtree(os.path.join(base, name), True)
    remove()
    test.addCleanup(remove)


@contextlib.contextmanager
def temp_variables(windows_dir):
    """Makes TMP and TEMP of the programs started meanwhile name
    ``windows_dir``. Wine builds a process's environment from the registry
    (HKCU\\Environment), not from the Unix TMP and TEMP, so the values are
    set there and restored afterwards."""
    key = r"HKCU\Environment"
    saved = {name: _string_value(key, name) for name in ("TMP", "TEMP")}
    try:
        for name in saved:
            winenv.reg_add(key, name, windows_dir)
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                winenv.reg_delete(key, name)
            else:
                winenv.reg_add(key, name, value[1], kind=value[0])


def _string_value(key, name):
    """A string value with its kind, ('REG_EXPAND_SZ', '%USERPROFILE%\\Temp'),
    or None when there is none."""
    result = subprocess.run([winenv.WINE64, "reg", "query", key, "/v", name], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60)
    for line in result.stdout.decode("utf-8", errors="replace").splitlines():
        parts = line.strip().split("    ", 2)
        if result.returncode == 0 and len(parts) == 3 and parts[0].lower() == name.lower():
            return parts[1], parts[2]
    return None


# ----------------------------------------------------------- reboot deletes --

SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
PENDING = "PendingFileRenameOperations"


def clear_pending_renames():
    winenv.reg_delete(SESSION_MANAGER, PENDING)


def pending_renames():
    """The registrations for the next start of Windows, in order: a list of
    (existing path, new path) with the new path '' for a deletion and the
    NT prefix \\??\\ taken off the paths."""
    with tempfile.TemporaryDirectory(prefix="zerud-reg-") as work:
        exported = os.path.join(work, "sm.reg")
        result = subprocess.run([winenv.WINE64, "reg", "export", SESSION_MANAGER, winenv.windows_path(exported),
                                 "/y"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if result.returncode != 0:
            raise RuntimeError("reg export failed: %s" % result.stderr.decode(errors="replace"))
        with open(exported, "rb") as f:
            text = f.read().decode("utf-16")
    data = _exported_value(text, "[%s]" % SESSION_MANAGER.replace("HKLM", "HKEY_LOCAL_MACHINE"), PENDING)
    if data is None:
        return []
    if not data.startswith("hex(7):"):
        raise ValueError("%s is not a multi-string: %r" % (PENDING, data[:40]))
    raw = bytes(int(h, 16) for h in data[len("hex(7):"):].split(",") if h)
    strings = raw.decode("utf-16-le").split("\0")
    # The list ends with an empty string and the terminating zero.
    while strings and strings[-1] == "":
        strings.pop()
    if len(strings) % 2:
        strings.append("")
    strip = lambda p: p[4:] if p.startswith("\\??\\") else p
    return [(strip(strings[i]), strip(strings[i + 1])) for i in range(0, len(strings), 2)]


def _exported_value(text, section, name):
    lines = text.replace("\r\n", "\n").split("\n")
    inside = False
    wanted = '"%s"=' % name
    for i, line in enumerate(lines):
        if line.startswith("["):
            inside = line.strip().lower() == section.lower()
            continue
        if inside and line.startswith(wanted):
            value = line[len(wanted):]
            j = i
            while value.endswith("\\"):
                j += 1
                value = value[:-1] + lines[j].strip()
            return value
    return None


def deletions(paths):
    """Registrations for deletion of these paths, as pending_renames gives them."""
    return [(path, "") for path in paths]


# ---------------------------------------------------------------- records --


def wait_for_record_key(path, key, timeout=20):
    """The record of a fixture once it holds ``key`` (e.g. end_unix_ms of a
    program that was not waited for); fails after ``timeout`` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            record = winenv.read_record(path)
            if key in record:
                return record
        except OSError:
            pass
        if time.monotonic() > deadline:
            raise AssertionError("%s never got %s" % (path, key))
        time.sleep(0.1)


def listed_files(record):
    """What the target fixture listed: {relative path: (size, crc)} for files
    and {relative path} for directories."""
    files, dirs = {}, set()
    for key, value in record.items():
        if key.startswith("file:"):
            size, crc = value.split()
            files[key[5:]] = (int(size), int(crc, 16))
        elif key.startswith("dir:"):
            dirs.add(key[4:])
    return files, dirs


# ----------------------------------------------------------- a small drive --


def unused_drive_letters():
    """Drive letters the prefix does not map, from Q on."""
    devices = os.path.join(winenv.PREFIX, "dosdevices")
    return [letter for letter in "qrstuvwxy" if not os.path.lexists(os.path.join(devices, letter + ":"))]


class SmallDrive:
    """A tmpfs of ``size`` bytes mounted on the host and given to the prefix
    as a drive of its own. Needs the right to mount: ``mounted`` says whether
    it had it, ``why`` why not."""

    def __init__(self, test, size=4 << 20):
        self.letter = unused_drive_letters()[-1]
        self.mount_point = tempfile.mkdtemp(prefix="zerud-drive-")
        test.addCleanup(shutil.rmtree, self.mount_point, True)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "zerud-e2e", self.mount_point],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.mounted = result.returncode == 0
        self.why = result.stderr.decode(errors="replace").strip()
        if not self.mounted:
            return
        test.addCleanup(subprocess.run, ["umount", self.mount_point])
        self.link = os.path.join(winenv.PREFIX, "dosdevices", self.letter + ":")
        os.symlink(self.mount_point, self.link)
        test.addCleanup(os.remove, self.link)

    def windows(self, *parts):
        return self.letter.upper() + ":\\" + "\\".join(parts)

    def unix(self, *parts):
        return os.path.join(self.mount_point, *parts)

    def free_bytes(self):
        stat = os.statvfs(self.mount_point)
        return stat.f_bavail * stat.f_frsize


# ---------------------------------------------------------- launch options --

OPTION_KEY = r"HKCR\Vandrel\Link\Option_%s"


@contextlib.contextmanager
def registry_options(values):
    """Sets the default values of the launcher's option keys (number ->
    text, e.g. {'0001': r'C:\\x'}) and deletes the keys afterwards."""
    try:
        for number, value in values.items():
            result = subprocess.run([winenv.WINE64, "reg", "add", OPTION_KEY % number, "/ve", "/d", value, "/f"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            if result.returncode != 0:
                raise RuntimeError("reg add failed: %s" % result.stderr.decode(errors="replace"))
        yield
    finally:
        for number in values:
            winenv.reg_delete(OPTION_KEY % number)


def screen_size():
    """Width and height of the X screen the Windows programs see."""
    out = subprocess.run(["xdpyinfo"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout
    match = re.search(rb"dimensions:\s+(\d+)x(\d+) pixels", out)
    return int(match.group(1)), int(match.group(2))
