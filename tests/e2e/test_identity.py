"""A package's identity: `zerud pack --icon --version-info --execution-level`
writes the vendor's icon, version strings and execution level into the
stub's resources. An independent reader (icoutils' wrestool) finds them in
the package, Windows reads them as Explorer would (GetFileVersionInfo,
ExtractIconEx, in the identity probe fixture), `zerud list` shows them,
the package still unpacks and starts its target, and it can be signed
afterwards and still passes `zerud test`."""

import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import winenv
import signing
import stubrun
from test_run_temp import RunCase


def icon_images():
    """Two made-up 32-bit images (16x16 and 32x32) as an .ico holds them."""
    images = []
    for index, side in enumerate((16, 32)):
        header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        pixels = bytes((p * (index + 3)) & 0xFF for p in range(side * side * 4))
        images.append((side, header + pixels + bytes(side * 4)))
    return images


def ico_file(images):
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for side, image in images:
        data += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return data + b"".join(image for _, image in images)


def wrestool(*args):
    return subprocess.run(["wrestool"] + list(args), stdout=subprocess.PIPE, check=True).stdout


VERSION_STRINGS = {"CompanyName": "Acme Ltd", "FileDescription": "Café setup ™", "FileVersion": "1.2.3.4",
                   "ProductVersion": "5.6.7.8"}


class PackageIdentity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zerud-identity-")
        cls.images = icon_images()
        icon = os.path.join(cls.work, "product.ico")
        with open(icon, "wb") as f:
            f.write(ico_file(cls.images))
        src = os.path.join(cls.work, "src", "bin")
        os.makedirs(src)
        shutil.copy(stubrun.TARGET, os.path.join(src, "app.exe"))
        cls.package = os.path.join(cls.work, "setup.exe")
        options = ["--icon", icon, "--execution-level", "requireAdministrator"]
        for key, value in VERSION_STRINGS.items():
            options += ["--version-info", "%s=%s" % (key, value)]
        subprocess.run([os.path.join(winenv.build_dir("host"), "zerud"), "pack", "--stub", winenv.stub_path(),
                        "-o", cls.package, "--target", "bin/app.exe"] + options + [os.path.dirname(src)],
                       check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def test_an_independent_reader_finds_the_icon_manifest_and_strings(self):
        for number, (_, image) in enumerate(self.images, 1):
            self.assertEqual(wrestool("-x", "--raw", "-t3", "-n%d" % number, self.package), image)
        group = wrestool("-x", "--raw", "-t14", self.package)
        self.assertEqual(struct.unpack_from("<HHH", group), (0, 1, 2))
        self.assertIn(b'level="requireAdministrator"', wrestool("-x", "--raw", "-t24", self.package))
        version = wrestool("-x", "--raw", "-t16", self.package).decode("utf-16-le")
        for key, value in VERSION_STRINGS.items():
            self.assertRegex(version, "%s\0+%s\0" % (key, value))

    def test_windows_reads_the_version_record_and_the_icon(self):
        keys = list(VERSION_STRINGS) + ["ProductName"]
        run = winenv.run_windows(winenv.fixture("fixture_identity_probe"), [self.package] + keys)
        self.assertEqual(run.exit_code, 0, run.stderr)
        lines = dict(line.split("=", 1) for line in run.stdout.decode("utf-8").splitlines())
        self.assertEqual(lines["icons"], "1")  # one icon group, of two sizes
        self.assertEqual(lines["file_version"], "1.2.3.4")
        self.assertEqual(lines["product_version"], "5.6.7.8")
        for key, value in VERSION_STRINGS.items():
            self.assertEqual(lines["string:" + key], value)
        self.assertEqual(lines["string:ProductName"], "ZeRud")  # not given: the stub's own

    def test_zerud_list_shows_the_identity(self):
        listed = subprocess.run([os.path.join(winenv.build_dir("host"), "zerud"), "list", "--json", self.package],
                                stdout=subprocess.PIPE, check=True)
        identity = json.loads(listed.stdout.decode("utf-8"))["identity"]
        self.assertEqual(identity["icons"], [{"width": 16, "height": 16, "bitCount": 32},
                                             {"width": 32, "height": 32, "bitCount": 32}])
        self.assertEqual(identity["executionLevel"], "requireAdministrator")
        self.assertEqual(identity["fileVersion"], "1.2.3.4")
        for key, value in VERSION_STRINGS.items():
            self.assertEqual(identity["versionStrings"][key], value)

    def test_it_can_be_signed_afterwards(self):
        certificate = signing.TestCertificate(self.work)
        signed = os.path.join(self.work, "setup-signed.exe")
        certificate.sign(self.package, signed)
        verified, output = certificate.verify(signed)
        self.assertTrue(verified, output)
        tested = subprocess.run([os.path.join(winenv.build_dir("host"), "zerud"), "test", signed],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(tested.returncode, 0, tested.stderr.decode(errors="replace"))

    def test_the_package_still_unpacks_and_starts_its_target(self):
        case = RunCase(self)
        self.assertEqual(case.run(type("Package", (), {"path": self.package})()), 0)
        listed, _ = stubrun.listed_files(case.record())
        self.assertIn("bin\\app.exe", listed)
        self.assertEqual(stubrun.qib_dirs(), set())
        stubrun.clear_pending_renames()


if __name__ == "__main__":
    unittest.main()
