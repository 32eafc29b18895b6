"""Packages made by `zerud pack`: run under Wine with zerud64.exe, they
unpack every file and start their target; and `zerud.exe`, the tool's
Windows build, run under wine64, writes the very bytes the Linux build
writes, lists them the same, tests and extracts them.

The 32-bit stub is not run here: a PE32 start costs about a minute where
the i386 loader is emulated (see smoke32_*.py); the packer treats every
stub alike, and the byte comparison below uses zerud32.exe."""

import json
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zlib

import winenv
import stubrun
from test_run_temp import RunCase


def host_tool():
    return os.path.join(winenv.build_dir("host"), "zerud")


def windows_tool():
    return os.path.join(winenv.build_dir("win64"), "zerud.exe")


def corpus():
    """Relative path ('/' between directories) -> bytes: text, random bytes,
    zeros, empty and one-byte files, a deep tree, names with blanks and
    accented letters, and the target fixture as bin/app.exe."""
    rng = random.Random(7)
    with open(stubrun.TARGET, "rb") as f:
        target = f.read()
    return {
        "bin/app.exe": target,
        "bin/lib/copy of app.dll": target,
        "docs/read me.txt": stubrun.text_file(300, seed=3),
        "docs/café crème/Ünïcödé €.txt": stubrun.text_file(40, seed=4),
        "data/random.bin": bytes(rng.getrandbits(8) for _ in range(50000)),
        "data/zeros.bin": bytes(80000),
        "data/empty": b"",
        "data/one": b"x",
        "a/b/c/d/e/f/g/deep.txt": stubrun.text_file(5, seed=5),
    }


def write_tree(root, tree):
    for name, content in tree.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def read_tree(root):
    tree = {}
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return tree


# Characters per pack: three texts of a third each, well within Windows'
# command line of 32,767 characters.
CHUNK = 9000
REFUSED = re.compile(r"\(U\+([0-9A-F]{4,6})\), which code page \d+ cannot represent")


def code_page_characters(code_page):
    """The characters Python's table of the code page writes and reads back,
    but for the C1 controls and the private use area, which are never
    written."""
    characters = []
    for value in range(0xA0, 0x10000):
        if 0xD800 <= value < 0xE000 or 0xE000 <= value < 0xF900:
            continue
        try:
            if chr(value).encode("cp%d" % code_page).decode("cp%d" % code_page) == chr(value):
                characters.append(chr(value))
        except UnicodeError:
            pass
    return characters


def text_options(code_page, texts):
    return ["--code-page", str(code_page), "--no-target", "--title", texts[0], "--internet-url", texts[1],
            "--browser-url", texts[2]]


def run_host(*args):
    return subprocess.run([host_tool()] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


class Work(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zerud-pack-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.tree = corpus()
        self.src = os.path.join(self.work, "src")
        write_tree(self.src, self.tree)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def pack_on_linux(self, name, *options, stub=None):
        out = self.path(name)
        result = run_host("pack", "--stub", stub or winenv.stub_path(), "-o", out, *options, self.src)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return out

    def run_windows_tool(self, *args):
        return winenv.run_windows(windows_tool(), list(args), timeout=120, cwd=self.work)


class PackagesRunUnderWine(Work):
    def test_the_package_unpacks_every_file_and_starts_its_target(self):
        for level in ("default", "max"):
            with self.subTest(level):
                package = self.pack_on_linux("setup-%s.exe" % level, "--level", level, "--title", "Démo",
                                             "--target", "bin/app.exe")
                case = RunCase(self)
                self.assertEqual(case.run(type("Package", (), {"path": package})()), 0)
                record = case.record()
                # The target ran in bin below the extraction directory, which
                # held every file with its content while it ran.
                self.assertEqual(record["current_dir"].rpartition("\\")[2], "bin")
                listed, dirs = stubrun.listed_files(record)
                self.assertEqual(listed, {name.replace("/", "\\"): (len(content), zlib.crc32(content))
                                          for name, content in self.tree.items()})
                self.assertIn("docs\\café crème", dirs)
                self.assertEqual(stubrun.qib_dirs(), set())
        stubrun.clear_pending_renames()


# Names in Latin with accents, Cyrillic, Greek and Chinese, beyond code page
# 1252 in all but the first three; the target, in a directory and under a
# name that code page 1252 cannot hold either, lists the files it finds.
UNICODE_TREE = {
    "Café/readme.txt": b"accented directory",
    "Résumé – notes.txt": b"an en dash",
    "docs/Handbuch für Anfänger.txt": b"umlauts",
    "Документы/отчёт.txt": b"Cyrillic",
    "Ελληνικά.txt": b"Greek",
    "中文/说明.txt": b"Chinese",
    "日本/说明书.txt": b"another ANSI form than the one above",
    "𝄞 music.txt": b"beyond the BMP: two UTF-16 units",
    # With the extraction directory, a path of more than 259 bytes in UTF-8
    # but fewer than 259 characters (UTF-16 units), as Windows counts.
    "长名/" + "名" * 80 + ".txt": b"a path longer in bytes than in characters",
}
UNICODE_TARGET = "程序/Установка.exe"


class UnicodeNamesUnderWine(Work):
    """A package whose names are not plain ASCII carries them in UTF-8; the
    stub makes every path from them with the wide calls, on a system whose
    ANSI code page (1252) holds few of them."""

    def setUp(self):
        super().setUp()
        shutil.rmtree(self.src)
        with open(stubrun.TARGET, "rb") as f:
            self.tree = dict(UNICODE_TREE, **{UNICODE_TARGET: f.read()})
        write_tree(self.src, self.tree)

    def run_package(self, *options):
        package = self.pack_on_linux("setup.exe", "--target", UNICODE_TARGET, *options)
        listed = json.loads(run_host("list", "--json", package).stdout.decode("utf-8"))
        self.assertTrue(listed["utf8Names"])
        case = RunCase(self)
        # The target lists the extraction directory (its parent) through
        # the wide calls; its record is then UTF-8.
        self.assertEqual(case.run(type("Package", (), {"path": package})(), env={"ZERUD_FIXTURE_WIDE": "1"}), 0)
        with open(winenv.prefix_path(case.record_path), encoding="utf-8") as f:
            record = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        return record

    def test_kept_files_have_their_names_and_the_target_finds_them(self):
        record = self.run_package("--keep-files")
        # Started by its full path, in its own directory, under its name
        # with the ASCII letters upper-cased (as every target is).
        self.assertEqual(record["wide_current_dir"].rpartition("\\")[2], "程序")
        self.assertEqual(record["wide_module"], record["wide_current_dir"] + "\\Установка.EXE")
        self.assertEqual(record["wide_command_line"], "Установка.EXE")
        listed, dirs = stubrun.listed_files(record)
        self.assertEqual(listed, {name.replace("/", "\\"): (len(content), zlib.crc32(content))
                                  for name, content in self.tree.items()})
        self.assertEqual(dirs, {"Café", "docs", "Документы", "中文", "日本", "程序", "长名"})
        # Kept: on the disk under exactly these names.
        kept = stubrun.qib_dirs()
        self.assertEqual(len(kept), 1)
        self.assertEqual(read_tree(os.path.join(stubrun.temp_unix(), kept.pop())), self.tree)
        stubrun.clear_pending_renames()

    def test_registers_and_removes_what_it_made(self):
        self.run_package()
        self.assertEqual(stubrun.qib_dirs(), set())
        registered = {path.rpartition(".tmp\\")[2] for path, new in stubrun.pending_renames() if new == ""}
        for name in self.tree:
            self.assertIn(name.replace("/", "\\"), registered)
        self.assertIn("Документы", registered)
        stubrun.clear_pending_renames()


# Names that differ only in characters Windows keeps apart: it folds a name
# one UTF-16 unit at a time by the simple upper-case mapping, so ß is not ẞ,
# the ligature ﬀ is not FF, ǆ is not d and ž, and the dotted capital İ is
# neither i nor I. Each pair has a number of its own, so that no two names
# share their ANSI form either.
KEPT_APART = {
    "ß-1.txt": b"sharp s", "ẞ-1.txt": b"capital sharp s",
    "ﬀ-2.txt": b"ligature", "FF-2.txt": b"two letters",
    "ǆ-3.txt": b"one letter", "dž-3.txt": b"d and z with caron",
    "İ-4.txt": b"dotted capital", "i-4.txt": b"small i",
    "İ-5.txt": b"dotted capital again", "I-5.txt": b"capital I",
}


class NamesWindowsKeepsApart(Work):
    """pack accepts the pairs Windows keeps apart; under Wine every file of
    them is extracted, none over another."""

    def test_every_file_of_the_pairs_is_extracted(self):
        shutil.rmtree(self.src)
        with open(stubrun.TARGET, "rb") as f:
            self.tree = dict(KEPT_APART, **{"app.exe": f.read()})
        write_tree(self.src, self.tree)
        package = self.pack_on_linux("setup.exe", "--target", "app.exe", "--keep-files")
        case = RunCase(self)
        self.assertEqual(case.run(type("Package", (), {"path": package})(), env={"ZERUD_FIXTURE_WIDE": "1"},
                                  list_dir="."), 0)
        kept = stubrun.qib_dirs()
        self.assertEqual(len(kept), 1)
        self.assertEqual(read_tree(os.path.join(stubrun.temp_unix(), kept.pop())), self.tree)
        stubrun.remove_qib_dirs(self)
        stubrun.clear_pending_renames()


class WindowsBuildOfTheTool(Work):
    def test_writes_the_bytes_the_linux_build_writes(self):
        # Texts and names in code pages other than 1252: glibc's tables on
        # Linux, Windows' own in zerud.exe, the same bytes.
        app = self.tree["bin/app.exe"]
        russian = {"bin/app.exe": app, "документы/Прочти меня «сначала».txt": stubrun.text_file(30, seed=6)}
        japanese = {"bin/app.exe": app, "説明書/はじめにお読みください.txt": stubrun.text_file(30, seed=7)}
        western = ["--title", "Démo ™", "--dir", "C:\\Programme\\Démo"]
        rows = [
            ("default", "src", western),
            ("--level max", "src", western + ["--level", "max"]),
            ("--store", "src", western + ["--store"]),
            # LZMA blocks coded on one worker on Linux and on eight on Windows.
            ("--method lzma", "src", western + ["--method", "lzma", "--solid-block", "64K"]),
            ("--code-page 1251", "src-1251", ["--code-page", "1251", "--title", "Установка «Пример»",
                                              "--dir", "C:\\Программы\\Пример", "--target-args", "/тихо"]),
            ("--code-page 932", "src-932", ["--code-page", "932", "--title", "セットアップ",
                                            "--dir", "C:\\プログラム\\例", "--target-args", "/静か"]),
        ]
        write_tree(self.path("src-1251"), russian)
        write_tree(self.path("src-932"), japanese)
        for label, source, options in rows:
            with self.subTest(label):
                common = ["--stub", winenv.windows_path(winenv.stub_path("win32")), "--hidden",
                          "--target", "bin\\app.exe"] + options
                linux_jobs, windows_jobs = (["-j1"], ["-j8"]) if "--method" in options else ([], [])
                linux = self.path("linux.exe")
                result = run_host("pack", "-o", linux, *common[2:], *linux_jobs, self.path(source))
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                run = self.run_windows_tool("pack", "-o", "windows.exe", *common[:2], *common[2:], *windows_jobs,
                                            source)
                self.assertEqual(run.exit_code, 0, run.stderr.decode(errors="replace"))
                with open(linux, "rb") as a, open(self.path("windows.exe"), "rb") as b:
                    self.assertTrue(a.read() == b.read(), "the two builds wrote different packages")
                # The listing reads the texts back in the package's code page.
                listed = json.loads(run_host("list", "--json", linux).stdout.decode("utf-8"))
                self.assertEqual(listed["title"], options[options.index("--title") + 1])
                self.assertEqual(listed["defaultDirectory"], options[options.index("--dir") + 1])
                code_page = int(options[1]) if options[0] == "--code-page" else 1252
                self.assertEqual(listed["codePage"], code_page)

    def test_every_character_of_each_code_page_is_written_alike(self):
        # Each code page's characters (as Python's tables know them) in the
        # header's texts: those the Linux build takes, the Windows build
        # writes into the same bytes. Python's tables only propose: where
        # they hold a character Windows' does not, glibc's refuses it too.
        readme = self.path("readme.txt")
        with open(readme, "wb") as f:
            f.write(b"x")
        for code_page in (1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949, 950):
            characters = code_page_characters(code_page)
            taken = 0
            for start in range(0, len(characters), CHUNK):
                with self.subTest(code_page=code_page, start=start):
                    texts = self.pack_what_linux_takes(code_page, characters[start:start + CHUNK], readme)
                    taken += sum(len(text) for text in texts)
                    run = self.run_windows_tool("pack", "--stub", winenv.windows_path(winenv.stub_path("win32")),
                                                "-o", "windows.exe", *text_options(code_page, texts), "readme.txt")
                    self.assertEqual(run.exit_code, 0, run.stderr.decode(errors="replace"))
                    with open(self.path("linux.exe"), "rb") as a, open(self.path("windows.exe"), "rb") as b:
                        self.assertTrue(a.read() == b.read(), "the two builds wrote different packages")
            # Nearly all of them are taken: the code page is the one meant.
            self.assertGreater(taken, len(characters) * 0.95, code_page)

    def pack_what_linux_takes(self, code_page, characters, readme):
        """Packs with the Linux build the characters in three texts, leaving
        out each one it refuses; the texts it took."""
        left = list(characters)
        while True:
            third = (len(left) + 2) // 3
            texts = ["".join(left[i * third:(i + 1) * third]) for i in range(3)]
            result = run_host("pack", "--stub", winenv.stub_path("win32"), "-o", self.path("linux.exe"),
                              *text_options(code_page, texts), readme)
            if result.returncode == 0:
                return texts
            refused = REFUSED.search(result.stderr.decode("utf-8"))
            self.assertIsNotNone(refused, result.stderr.decode(errors="replace"))
            left.remove(chr(int(refused.group(1), 16)))

    def test_writes_the_same_identity_as_the_linux_build(self):
        from test_identity import icon_images, ico_file
        with open(self.path("icon.ico"), "wb") as f:
            f.write(ico_file(icon_images()))
        identity = ["--version-info", "CompanyName=Acmé", "--version-info", "FileVersion=2.0.0.1",
                    "--execution-level", "highestAvailable", "--no-target"]
        linux = self.pack_on_linux("linux.exe", "--icon", self.path("icon.ico"), *identity,
                                   stub=winenv.stub_path("win32"))
        run = self.run_windows_tool("pack", "--stub", winenv.windows_path(winenv.stub_path("win32")),
                                    "-o", "windows.exe", "--icon", "icon.ico", *identity, "src")
        self.assertEqual(run.exit_code, 0, run.stderr.decode(errors="replace"))
        with open(linux, "rb") as a, open(self.path("windows.exe"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the two builds wrote different packages")

    def test_lists_tests_and_extracts(self):
        package = self.pack_on_linux("setup.exe", "--title", "Démo", "--target", "bin/app.exe")
        listed = self.run_windows_tool("list", "--json", "setup.exe")
        self.assertEqual(listed.exit_code, 0, listed.stderr.decode(errors="replace"))
        windows = json.loads(listed.stdout.decode("utf-8"))
        linux = json.loads(run_host("list", "--json", package).stdout.decode("utf-8"))
        self.assertEqual(windows["title"], "Démo")
        expected = [{"name": name.replace("/", "\\"), "size": len(content), "crc": "%08x" % zlib.crc32(content),
                     "target": name == "bin/app.exe"}
                    for name, content in sorted(self.tree.items(), key=lambda item: item[0].encode("cp1252"))]
        for listing in (windows, linux):
            self.assertEqual([{key: f[key] for key in ("name", "size", "crc", "target")} for f in listing["files"]],
                             expected)
        del windows["package"], linux["package"]
        self.assertEqual(windows, linux)

        # The winget manifest, its SHA-256 read through the Windows calls.
        winget = self.run_windows_tool("list", "--winget", "setup.exe")
        self.assertEqual(winget.exit_code, 0, winget.stderr.decode(errors="replace"))
        self.assertEqual(winget.stdout.replace(b"\r\n", b"\n"), run_host("list", "--winget", package).stdout)

        tested = self.run_windows_tool("test", "setup.exe")
        self.assertEqual(tested.exit_code, 0, tested.stderr.decode(errors="replace"))
        self.assertEqual(tested.stdout.decode().strip(), "setup.exe: OK, %d files" % len(self.tree))

        extracted = self.run_windows_tool("extract", "setup.exe", "-C", "out")
        self.assertEqual(extracted.exit_code, 0, extracted.stderr.decode(errors="replace"))
        self.assertEqual(read_tree(self.path("out")), self.tree)

    def test_removes_what_killed_runs_left(self):
        """A killed run's temporary package (no live pack holds it open) and
        staging directory go with the next pack of the same output and the
        next extraction into the same directory; other hidden names stay."""
        package = self.pack_on_linux("setup.exe", "--target", "bin/app.exe")
        for name in (".p.exe.1a2b3c", ".p.exe.notes"):
            with open(self.path(name), "wb") as f:
                f.write(b"left")
        os.makedirs(self.path("out", ".zerud-4d5e6f", "bin"))
        with open(self.path("out", ".zerud-4d5e6f", "bin", "app.exe"), "wb") as f:
            f.write(b"half written")
        packed = self.run_windows_tool("pack", "-q", "--stub", winenv.stub_path(), "-o", "p.exe", "--no-target", "src")
        self.assertEqual(packed.exit_code, 0, packed.stderr.decode(errors="replace"))
        extracted = self.run_windows_tool("extract", "-q", os.path.basename(package), "-C", "out")
        self.assertEqual(extracted.exit_code, 0, extracted.stderr.decode(errors="replace"))
        left = sorted(name for name in os.listdir(self.work) if name.startswith(".p.exe."))
        self.assertEqual(left, [".p.exe.notes"])
        self.assertEqual(read_tree(self.path("out")), self.tree)

    def test_keeps_names_outside_code_page_1252(self):
        # Read through the wide API, the name keeps its characters: the
        # Windows build writes the bytes the Linux build writes, with the
        # names in UTF-8, and extracts them under these names.
        write_tree(self.src, {"docs/日本.txt": b"x"})
        linux = self.pack_on_linux("linux.exe", "--no-target")
        run = self.run_windows_tool("pack", "--stub", winenv.windows_path(winenv.stub_path()), "-o", "windows.exe",
                                    "--no-target", "src")
        self.assertEqual(run.exit_code, 0, run.stderr.decode(errors="replace"))
        with open(linux, "rb") as a, open(self.path("windows.exe"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the two builds wrote different packages")
        extracted = self.run_windows_tool("extract", "windows.exe", "-C", "out")
        self.assertEqual(extracted.exit_code, 0, extracted.stderr.decode(errors="replace"))
        self.assertEqual(read_tree(self.path("out")), dict(self.tree, **{"docs/日本.txt": b"x"}))

    def test_reports_a_damaged_package_as_the_stub_would(self):
        # The flipped byte is one of the random file's, which implode stores:
        # a flip in an imploded stream may also make it unpack to more than
        # the header says, which the tool reports first.
        package = self.pack_on_linux("setup.exe", "--method", "implode", "--no-target")
        with open(package, "rb") as f:
            data = bytearray(f.read())
        at = data.find(self.tree["data/random.bin"][20000:20064]) + 10
        self.assertGreater(at, 10)
        data[at] ^= 0x10
        with open(package, "wb") as f:
            f.write(data)
        run = self.run_windows_tool("test", "setup.exe")
        self.assertEqual(run.exit_code, 1)
        self.assertIn("zerud: setup.exe: " + stubrun.message(13), run.stderr.decode(errors="replace"))


# What the Windows tool's exit status shows of STATUS_CONTROL_C_EXIT under
# Wine, which gives its low 8 bits.
CONTROL_C_EXIT = 0xC000013A & 0xFF


class InterruptedExtraction(Work):
    """Ctrl+C during `zerud.exe extract` (Wine turns SIGINT into the console's
    Ctrl+C, whose handler runs on a thread of its own) leaves the destination
    as it was, or the whole package in place: never a part of it, nor the
    staging directory."""

    OLD = b"the destination's own copy\r\n"

    def package(self):
        rng = random.Random(11)
        tree = {"d%02d/f%04d.bin" % (i % 20, i): rng.randbytes(20000) for i in range(1500)}
        tree["d00/f0000.bin"] = b"the package's copy\r\n"
        write_tree(self.src, tree)
        self.tree.update(tree)
        return self.pack_on_linux("big.exe", "--no-target", "--store")

    def interrupted_run(self, package, moment):
        """Extracts into a fresh out/ holding one file the package replaces,
        sends SIGINT once `moment(entries of out)` holds, and returns the
        tool's exit status."""
        out = self.path("out")
        shutil.rmtree(out, True)
        write_tree(out, {"d00/f0000.bin": self.OLD})
        tool = winenv.start_windows(windows_tool(), ["extract", "-C", "out", os.path.basename(package)],
                                    cwd=self.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while tool.poll() is None and time.monotonic() < deadline:
            if moment(os.listdir(out)):
                tool.send_signal(signal.SIGINT)
                break
            time.sleep(0.002)
        tool.communicate(timeout=60)
        return tool.returncode

    def test_all_or_nothing(self):
        package = self.package()
        unpacked = lambda entries: any(name.startswith(".zerud-") and os.listdir(os.path.join(self.path("out"), name))
                                       for name in entries)
        moved = lambda entries: "d01" in entries
        outcomes = []
        for what, moment in (("while unpacking", unpacked), ("while moving", moved)) * 2:
            with self.subTest(what):
                status = self.interrupted_run(package, moment)
                found = read_tree(self.path("out"))
                self.assertFalse([n for n in os.listdir(self.path("out")) if n.startswith(".zerud-")],
                                 "the staging directory stayed")
                if status == 0:
                    self.assertEqual(found, self.tree)
                else:
                    self.assertEqual(status, CONTROL_C_EXIT)
                    self.assertEqual(found, {"d00/f0000.bin": self.OLD})
                outcomes.append((what, status == 0))
        # Ctrl+C while unpacking stops the run; while moving, it waits.
        self.assertIn(("while unpacking", False), outcomes)
        self.assertIn(("while moving", True), outcomes)


if __name__ == "__main__":
    unittest.main()
