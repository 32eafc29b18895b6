"""Whole runs of packages that unpack into a fresh temporary directory: the
files, the target's start and the wait for it, the clean-up and the
registrations for deletion at reboot, the slash options, and the companion
program that is started in place of the special target name."""

import os
import shutil
import time
import unittest
import zlib

import winenv
import stubrun

TEMP = winenv.windows_temp_dir()


def package_files(target_name="bin\\app.exe"):
    """Stored and imploded files, in sub-directories, and the target."""
    return [
        ("readme.txt", b"Read me first.\r\n", set()),
        ("docs\\guide.txt", stubrun.text_file(400, seed=1), {"imploded"}),
        ("docs\\deep\\notes.txt", stubrun.text_file(150, seed=2), {"imploded"}),
        ("docs\\deep\\raw.bin", bytes(range(256)) * 3, set()),
        (target_name, stubrun.TARGET, {"target"}),
    ]


def registrations(qib_dir, names):
    """The reboot registrations a run makes: the temporary directory first,
    then per file its new directories, outermost first, and the file."""
    paths = [qib_dir]
    for name in names:
        parts = name.split("\\")
        for depth in range(1, len(parts)):
            directory = qib_dir + "\\" + "\\".join(parts[:depth])
            if directory not in paths:
                paths.append(directory)
        paths.append(qib_dir + "\\" + name)
    return stubrun.deletions(paths)


class RunCase:
    """One run of a package under the UI driver with the target fixture's
    record in a directory of its own."""

    def __init__(self, test):
        self.test = test
        stubrun.remove_qib_dirs(test)
        stubrun.clear_pending_renames()
        self.dir = winenv.fresh_temp_dir("run")
        test.addCleanup(shutil.rmtree, winenv.prefix_path(self.dir), True)
        self.record_path = self.dir + "\\target.record"

    def run(self, package, script=(), cmdline=None, sleep_ms=0, env=None, list_dir="..", **kwargs):
        """Runs the package; the target lists ``list_dir`` (relative to its
        working directory) into its record. ``cmdline`` follows the program's
        name, or with ``whole_cmdline`` is the whole command line."""
        full_env = {"ZERUD_FIXTURE_RECORD": self.record_path, "ZERUD_FIXTURE_SLEEP_MS": str(sleep_ms),
                    "ZERUD_FIXTURE_LIST": list_dir}
        full_env.update(env or {})
        if cmdline is not None and not kwargs.pop("whole_cmdline", False):
            cmdline = "package.exe " + cmdline
        exit_code, records = winenv.run_with_driver(package.path, script=list(script), env=full_env,
                                                    cmdline=cmdline, timeout=kwargs.pop("timeout", 30),
                                                    cwd=kwargs.pop("cwd", self.dir), **kwargs)
        self.records = records
        return exit_code

    def record(self):
        return winenv.read_record(self.record_path)

    def record_exists(self):
        return os.path.exists(winenv.prefix_path(self.record_path))


class TempDirectoryRun(unittest.TestCase):
    def test_unpacks_starts_waits_and_removes(self):
        files = package_files()
        package = stubrun.build_package(self, files, title="Sample")
        self.assertEqual([method for _, method in package.layout["records"]], [0, 1, 1, 0, 0])
        case = RunCase(self)

        exit_code = case.run(package, sleep_ms=1500)
        # Right after the stub's end the target has ended too: it was waited for.
        record = case.record()
        self.assertEqual(exit_code, 0)
        self.assertIn("end_unix_ms", record)

        # The target ran in the sub-directory of a new QIB….tmp directory in
        # the Temp, by its upper-cased name.
        cwd = record["current_dir"]
        qib_dir, _, sub = cwd.rpartition("\\")
        self.assertEqual(sub, "bin")
        parent, _, qib_name = qib_dir.rpartition("\\")
        self.assertEqual(parent.lower(), TEMP.lower())
        self.assertRegex(qib_name, stubrun.QIB_NAME)
        self.assertEqual(record["command_line"], "APP.EXE")
        self.assertEqual(record["module"].lower(), (cwd + "\\app.exe").lower())

        # While it ran, every file was there with its content.
        listed, dirs = stubrun.listed_files(record)
        self.assertEqual(record["listed_dir"], qib_dir)
        self.assertEqual(listed, {name: (len(content), zlib.crc32(content))
                                  for name, content in package.files.items()})
        self.assertEqual(dirs, {"bin", "docs", "docs\\deep"})

        # Afterwards the directory is gone, and everything was registered for
        # deletion at reboot as it was made. The directory was made with a
        # protected descriptor, with the High label since every token is
        # elevated under Wine: Wine keeps no descriptor (the host tests check
        # the one passed), but the run with it works and leaves nothing.
        self.assertEqual(stubrun.qib_dirs(), set())
        self.assertEqual(stubrun.pending_renames(), registrations(qib_dir, [name for name, _, _ in files]))

    # (what, archive flags, the directory stays, registered beyond the temp directory)
    FLAG_CASES = [
        ("keep files", stubrun.KEEP_FILES, True, True),
        ("no reboot delete", stubrun.NO_REBOOT_DELETE, False, False),
        ("both", stubrun.KEEP_FILES | stubrun.NO_REBOOT_DELETE, True, False),
    ]

    def test_archive_flags(self):
        files = package_files()
        for what, flags, stays, registered in self.FLAG_CASES:
            with self.subTest(what):
                package = stubrun.build_package(self, files, title="Flags", flags=flags)
                case = RunCase(self)
                self.assertEqual(case.run(package), 0)
                qib_dir = case.record()["listed_dir"]
                unix_dir = winenv.prefix_path(qib_dir)
                self.assertEqual(os.path.isdir(unix_dir), stays)
                if stays:
                    for name, content in package.files.items():
                        with open(os.path.join(unix_dir, *name.split("\\")), "rb") as f:
                            self.assertEqual(f.read(), content, name)
                names = [name for name, _, _ in files] if registered else []
                self.assertEqual(stubrun.pending_renames(), registrations(qib_dir, names))


class StaleTempDirectories(unittest.TestCase):
    # Left in the Temp by earlier runs: (path below the Temp, kind: "dir" or "file").
    # The trees of runs that ended without their clean-up go whole; a
    # package that keeps its files, and other names, lose empty directories.
    LEFTOVERS = [
        ("qibA1.tmp\\sub\\deeper", "dir"),
        ("QIBB2.TMP\\keep\\file.txt", "file"),
        ("QIBB2.TMP\\empty\\inner", "dir"),
        ("QIBB7-kept.tmp\\keep\\file.txt", "file"),
        ("QIBB7-kept.tmp\\empty\\inner", "dir"),
        ("~qibC3", "dir"),
        ("~QIBD4\\file.txt", "file"),
        ("~qibF6\\sub", "dir"),
        ("qibE5.tmp", "file"),     # a plain file, whatever its name
        ("qib_other\\sub", "dir"),  # matches neither pattern
    ]
    # What the run leaves of them.
    REMAINING = {
        "QIBB7-kept.tmp", "QIBB7-kept.tmp\\keep", "QIBB7-kept.tmp\\keep\\file.txt",
        "~QIBD4", "~QIBD4\\file.txt",
        "qibE5.tmp",
        "qib_other", "qib_other\\sub",
    }

    def test_abandoned_runs_go_whole_others_lose_their_empty_directories(self):
        package = stubrun.build_package(self, package_files(), title="Stale")
        case = RunCase(self)
        temp = stubrun.temp_unix()
        tops = {path.split("\\")[0] for path, _ in self.LEFTOVERS}
        for top in tops:
            self.addCleanup(shutil.rmtree, os.path.join(temp, top), True)
            self.addCleanup(lambda p=os.path.join(temp, top): os.path.isfile(p) and os.remove(p))
        for path, kind in self.LEFTOVERS:
            unix = os.path.join(temp, *path.split("\\"))
            if kind == "dir":
                os.makedirs(unix)
            else:
                os.makedirs(os.path.dirname(unix), exist_ok=True)
                with open(unix, "w") as f:
                    f.write("left over\n")

        self.assertEqual(case.run(package), 0)
        self.assertIn("end_unix_ms", case.record())
        remaining = set()
        for top in tops:
            unix = os.path.join(temp, top)
            if os.path.lexists(unix):
                remaining.add(top)
            for parent, dirs, files in os.walk(unix):
                below = os.path.relpath(parent, temp).replace(os.sep, "\\")
                remaining.update(below + "\\" + name for name in dirs + files)
        self.assertEqual(remaining, self.REMAINING)

    def test_a_stale_link_is_never_walked(self):
        # A link named like a leftover points at a directory that holds only
        # empty directories: pruned through the link, they would go. The
        # stub removes the link itself (RemoveDirectoryA on it), which on
        # Windows takes a junction away; Wine 8 resolves the link first and
        # tries the directory behind it, which is not empty, so both stay.
        package = stubrun.build_package(self, package_files(), title="Stale links")
        case = RunCase(self)
        temp = stubrun.temp_unix()
        victim = winenv.prefix_path(winenv.fresh_temp_dir("victim"))
        self.addCleanup(shutil.rmtree, victim, True)
        os.makedirs(os.path.join(victim, "empty", "inner"))
        links = [os.path.join(temp, name) for name in ("qibF9.tmp", "~qibF8")]
        for link in links:
            self.addCleanup(lambda p=link: os.path.lexists(p) and os.remove(p))
            os.symlink(victim, link)

        self.assertEqual(case.run(package), 0)
        self.assertIn("end_unix_ms", case.record())
        self.assertTrue(os.path.isdir(os.path.join(victim, "empty", "inner")))


class LinksInTheExtractionDirectory(unittest.TestCase):
    def test_a_link_planted_while_the_target_runs_is_not_followed(self):
        # While the target runs, links to a directory of the user's are put
        # into the extraction directory (under Wine a Unix symbolic link to a
        # directory is a reparse point, attributes 0x410, as a junction is).
        # The clean-up removes each link itself, never what is behind it. On
        # Windows RemoveDirectoryA takes a junction away and with it the
        # rest of the tree; Wine 8 resolves the link and tries the user's
        # directory behind it, which is not empty: the links stay, and so do
        # the directories that hold them.
        package = stubrun.build_package(self, package_files(), title="Planted link")
        case = RunCase(self)
        victim = winenv.prefix_path(winenv.fresh_temp_dir("documents"))
        self.addCleanup(shutil.rmtree, victim, True)
        os.makedirs(os.path.join(victim, "letters"))
        for name in ("precious.txt", os.path.join("letters", "to mum.txt")):
            with open(os.path.join(victim, name), "w") as f:
                f.write("mine\n")
        env = {"ZERUD_FIXTURE_RECORD": case.record_path, "ZERUD_FIXTURE_SLEEP_MS": "4000"}
        process = winenv.start_windows(package.path, env=env, cwd=case.dir)
        try:
            record = stubrun.wait_for_record_key(case.record_path, "start_unix_ms")
            qib_dir = winenv.prefix_path(record["current_dir"].rpartition("\\")[0])
            os.symlink(victim, os.path.join(qib_dir, "data"))
            os.symlink(victim, os.path.join(qib_dir, "docs", "deep", "documents"))
            self.assertEqual(process.wait(timeout=60), 0)
        finally:
            if process.poll() is None:
                process.kill()
        self.assertIn("end_unix_ms", case.record(), "the links were planted after the target ended")
        # The victim is whole; of the tree, only the links and the
        # directories on their way are left.
        def tree(top):
            return {os.path.relpath(os.path.join(parent, name), top)
                    for parent, dirs, files in os.walk(top) for name in dirs + files}
        self.assertEqual(tree(victim), {"precious.txt", "letters", os.path.join("letters", "to mum.txt")})
        self.assertEqual(tree(qib_dir), {"data", "docs", os.path.join("docs", "deep"),
                                         os.path.join("docs", "deep", "documents")})
        for link in ("data", os.path.join("docs", "deep", "documents")):
            self.assertEqual(os.readlink(os.path.join(qib_dir, link)), victim)
        # The directory was made with the stub's protected descriptor (its
        # user, SYSTEM and the Administrators alone). Wine keeps no
        # descriptor, but turns this one into the Unix mode: nothing for
        # others (a directory of default security below it follows the
        # umask, r-x for others as a rule).
        self.assertEqual(os.stat(qib_dir).st_mode & 0o007, 0, "default security below it: others %o"
                         % (os.stat(os.path.join(qib_dir, "docs")).st_mode & 0o007))


if __name__ == "__main__":
    unittest.main()
