"""The packages of scripts/package are the same bytes when made again from
the same build at another time: the .deb made twice by CPack with one
SOURCE_DATE_EPOCH, every entry and member dated at it; and
cmake/sorted_zip.py, which puts the zip's entries in name order
(cmake/reproducible_package.cmake)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import installed

EPOCH = 1700000000  # 2023-11-14 22:13:20 UTC
SORTED_ZIP = os.path.join(installed.ROOT, "cmake", "sorted_zip.py")


class ReproduciblePackages(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zerud-packages-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.environment = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH))

    def make_deb(self, name):
        output = os.path.join(self.work, name)
        subprocess.run(["cpack", "--config", os.path.join(installed.BUILD, "CPackConfig.cmake"), "-B", output],
                       check=True, env=self.environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        debs = [entry for entry in os.listdir(output) if entry.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        return os.path.join(output, debs[0])

    def test_the_deb_made_again_a_second_later_is_the_same(self):
        first = self.make_deb("first")
        time.sleep(1.1)
        second = self.make_deb("second")
        self.assertEqual(installed.read_bytes(first), installed.read_bytes(second))
        listing = subprocess.run(["dpkg-deb", "--contents", first], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout.splitlines()
        self.assertIn("./usr/bin/zerud", "\n".join(listing))
        stamp = time.strftime("%Y-%m-%d %H:%M", time.localtime(EPOCH))
        self.assertEqual([line for line in listing if stamp not in line], [])
        members = subprocess.run(["ar", "tv", first], check=True, stdout=subprocess.PIPE, text=True).stdout
        self.assertEqual(members.count(time.strftime("%b %e %H:%M %Y", time.localtime(EPOCH))), 3, members)

    def test_the_zip_is_put_in_name_order_and_dated(self):
        path = os.path.join(self.work, "p.zip")
        entries = [("z/zerud.exe", 0o755, b"MZ tool"), ("a/", 0o755, b""), ("a/b.cmake", 0o644, b"text"),
                   ("Z.txt", 0o644, b"upper case first")]
        with zipfile.ZipFile(path, "w") as archive:
            for index, (name, mode, data) in enumerate(entries):
                info = zipfile.ZipInfo(name, date_time=(2020 + index, 1, 2, 3, 4, 6))
                info.external_attr = ((0o040000 if name.endswith("/") else 0o100000) | mode) << 16
                archive.writestr(info, data)
        subprocess.run([sys.executable, SORTED_ZIP, path], check=True, env=self.environment)
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
            self.assertEqual([info.filename for info in infos], ["Z.txt", "a/", "a/b.cmake", "z/zerud.exe"])
            for info in infos:
                with self.subTest(info.filename):
                    original = next(entry for entry in entries if entry[0] == info.filename)
                    self.assertEqual(info.date_time, time.gmtime(EPOCH)[:6])
                    self.assertEqual((info.external_attr >> 16) & 0o777, original[1])
                    self.assertEqual(archive.read(info), original[2])
        first = installed.read_bytes(path)
        subprocess.run([sys.executable, SORTED_ZIP, path], check=True, env=self.environment)
        self.assertEqual(installed.read_bytes(path), first)


if __name__ == "__main__":
    unittest.main()
