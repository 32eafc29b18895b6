"""A disk that is too full, as a deployment tool sees it (/Q /L): the
free-space check refusing before anything is written, another program
filling the disk while the files are written, and many small files on a
drive whose clusters are large beside them. Each run exits with 112 and
its log names why; nothing is left on the drive."""

import os
import struct
import unittest

import winenv
import stubrun
from test_run_deployment import run_frozen_midway
from test_run_temp import RunCase, package_files

DISK_FULL = 112
ERROR_DISK_FULL = 112
# The single-precision tenth the stub takes of the unpacked size.
TENTH = struct.unpack("<f", struct.pack("<f", 0.1))[0]


def read_log(case, name):
    with open(winenv.prefix_path(case.dir + "\\" + name), encoding="cp1252") as f:
        return f.read()


def fill(path):
    """Writes zeros into ``path`` until the drive has no room left."""
    block = b"\0" * 4096
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(block)
        except OSError:
            pass


class DiskFull(unittest.TestCase):
    def setUp(self):
        self.drive = stubrun.SmallDrive(self, size=4 << 20)
        if not self.drive.mounted:
            self.skipTest("cannot mount a small file system here: %s" % self.drive.why)
        self.cluster = os.statvfs(self.drive.mount_point).f_frsize
        os.makedirs(self.drive.unix("temp"))

    def needed(self, package_size, files):
        """What the check asks of the drive: the requirement (the unpacked
        size and its tenth) and, per file, up to a cluster less a byte."""
        return package_size + int(package_size * TENTH) + files * (self.cluster - 1)

    def run_quietly(self, package, case, **kwargs):
        with stubrun.temp_variables(self.drive.windows("temp")):
            return case.run(package, cmdline="/Q /L disk.log", **kwargs)

    def assert_left_nothing(self, case):
        self.assertFalse(case.record_exists(), "the target ran")
        self.assertEqual(os.listdir(self.drive.unix("temp")), [])

    def test_the_check_refuses_a_drive_with_too_little_room(self):
        fill_to = self.drive.unix("filler.bin")
        with open(fill_to, "wb") as f:
            f.write(b"\xA5" * (3 << 20))
        unpacked = 2 << 20
        files = package_files()
        package = stubrun.build_package(self, files, title="Space", unpacked=unpacked)
        case = RunCase(self)
        self.assertEqual(self.run_quietly(package, case), DISK_FULL)
        logged = read_log(case, "disk.log")
        self.assertIn("error 16: " + stubrun.message(16), logged)
        self.assertIn("free space: %d bytes needed in clusters of %d bytes"
                      % (self.needed(unpacked, len(files)), self.cluster), logged)
        self.assertIn("end: failed, exit code 112\n", logged)
        self.assert_left_nothing(case)

    def test_another_writer_fills_the_drive_while_the_files_are_written(self):
        # The check passes; while the stub is held in the middle of the
        # files, another program takes the rest of the drive, and the large
        # file after the held point finds no room.
        given = self.drive.windows("given")
        files = (package_files() + [("pause\\%04d.txt" % i, b"", set()) for i in range(200)]
                 + [("big.bin", os.urandom(1 << 20), set())])
        package = stubrun.build_package(self, files, title="Space", directory=self.drive.windows("offered"))
        case = RunCase(self)
        filler = self.drive.unix("filler.bin")
        self.addCleanup(lambda: os.path.exists(filler) and os.remove(filler))
        exit_code = run_frozen_midway(case, package, given, while_frozen=lambda: fill(filler),
                                      cmdline='/Q /T "%s" /L disk.log' % given, timeout=120)
        self.assertEqual(exit_code, DISK_FULL)
        logged = read_log(case, "disk.log")
        big = given + "\\big.bin"
        self.assertIn("error 34: %s (system error %d) [%s]" % (stubrun.message(34), ERROR_DISK_FULL, big),
                      logged)
        self.assertIn("end: failed, exit code 112\n", logged)
        self.assertFalse(case.record_exists(), "the target ran")

    def test_many_small_files_count_in_whole_clusters(self):
        # 800 files of 10 bytes: 8,000 bytes, but each takes a cluster of
        # its own, more than the drive has free.
        with open(self.drive.unix("filler.bin"), "wb") as f:
            f.write(b"\xA5" * (2 << 20))
        files = package_files() + [("small\\%03d.txt" % i, b"ten bytes.", set()) for i in range(800)]
        package = stubrun.build_package(self, files, title="Space")
        unpacked = sum(len(content) for content in package.files.values())
        self.assertLess(unpacked, self.drive.free_bytes())
        case = RunCase(self)
        self.assertEqual(self.run_quietly(package, case), DISK_FULL)
        logged = read_log(case, "disk.log")
        self.assertIn("error 16: " + stubrun.message(16), logged)
        self.assertIn("free space: %d bytes needed in clusters of %d bytes, %d bytes free"
                      % (self.needed(unpacked, len(files)), self.cluster, self.drive.free_bytes()), logged)
        self.assertIn("end: failed, exit code 112\n", logged)
        self.assert_left_nothing(case)


if __name__ == "__main__":
    unittest.main()
