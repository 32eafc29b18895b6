"""A vendor's project (sample/) built against the CMake package that
``cmake --install`` of the host build puts in a prefix: find_package(ZeRud
CONFIG), a zerud_add_package() package that passes ``zerud test``, is packed
again after a packed file changes, a file is added to or removed from a
packed directory or an option changes, and not when nothing changed; and
``cpack`` with ZeRudCPack's External generator making
<name>-<version>-setup.exe with the project's name, version and icon.
FILES_IN stores files in a directory of the package, SIGN signs both
(osslsigncode with a test certificate: the package verifies), zerud's notes
show in the build's output (its progress bar does not, even on a terminal),
and a stray word among the inputs stops the configuration."""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "install"))
import installed  # noqa: E402  (tests/install: the installed prefix)


def icon_file():
    """An .ico of two made-up 32-bit images, 16x16 and 32x32."""
    images = [struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0) +
              bytes((p * side) & 0xFF for p in range(side * side * 4)) + bytes(side * 4) for side in (16, 32)]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for side, image in zip((16, 32), images):
        data += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return data + b"".join(images)


def run(*command, cwd=None):
    result = subprocess.run(list(command), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=300)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(command), result.returncode, result.stdout))
    return result.stdout


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class SampleProject(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zerud-cmake-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.source = os.path.join(self.work, "source")
        shutil.copytree(os.path.join(HERE, "sample"), self.source)
        with open(os.path.join(self.source, "sample.ico"), "wb") as f:
            f.write(icon_file())
        self.tool = installed.path(installed.TOOL)

    def configure(self, build, generator, *definitions):
        run("cmake", "-S", self.source, "-B", build, "-G", generator, "-DCMAKE_PREFIX_PATH=" + installed.prefix(),
            *definitions)

    def listing(self, package):
        return json.loads(run(self.tool, "list", "--json", package))

    def test_the_package_is_packed_again_exactly_when_its_inputs_change(self):
        for generator in ("Ninja", "Unix Makefiles"):
            with self.subTest(generator):
                build = os.path.join(self.work, generator.replace(" ", "-"))
                package = os.path.join(build, "sample-setup.exe")
                self.configure(build, generator)

                def packed_again(change):
                    # (Makefiles remove a command's output when its command changes.)
                    before = os.stat(package).st_mtime_ns
                    change()
                    run("cmake", "--build", build)
                    return os.stat(package).st_mtime_ns != before

                run("cmake", "--build", build)
                run(self.tool, "test", package)
                listing = self.listing(package)
                self.assertEqual(listing["title"], "Sample")
                self.assertTrue(listing["exitCode"] and listing["waitAll"])
                self.assertEqual(listing["identity"]["versionStrings"]["CompanyName"], "Sample Ltd")
                self.assertEqual(len(listing["identity"]["icons"]), 2)
                names = {entry["name"]: entry for entry in listing["files"]}
                self.assertEqual(set(names), {"bin\\setup.exe", "readme.txt", "notes.txt", "doc\\en\\guide.txt"})
                self.assertTrue(names["bin\\setup.exe"]["target"])

                self.assertFalse(packed_again(lambda: None), "nothing changed")
                readme = os.path.join(self.source, "payload", "readme.txt")
                self.assertTrue(packed_again(lambda: write(readme, "Read me first, and again.\n")))
                self.assertFalse(packed_again(lambda: None), "nothing changed since")
                added = os.path.join(self.source, "payload", "docs", "added.txt")
                self.assertTrue(packed_again(lambda: write(added, "added\n")))
                self.assertTrue(packed_again(lambda: os.remove(added)))
                self.assertTrue(packed_again(lambda: write(os.path.join(self.source, "notes.txt"), "new notes\n")))
                self.assertTrue(packed_again(lambda: write(os.path.join(self.source, "guide.txt"), "new guide\n")))
                self.assertFalse(packed_again(lambda: None), "nothing changed since the guide")
                self.assertTrue(packed_again(lambda: self.configure(build, generator, "-DSAMPLE_TITLE=Other")))
                self.assertFalse(packed_again(lambda: None), "nothing changed at the end")
                listing = self.listing(package)
                self.assertEqual(listing["title"], "Other")
                sizes = {entry["name"]: entry["size"] for entry in listing["files"]}
                self.assertEqual(sizes, {"bin\\setup.exe": 184, "readme.txt": 26, "notes.txt": 10,
                                         "doc\\en\\guide.txt": 10})
                run(self.tool, "test", package)

    def test_cpack_makes_the_setup_program_of_the_install_tree(self):
        build = os.path.join(self.work, "build")
        self.configure(build, "Ninja")
        run("cpack", "-G", "External", cwd=build)
        package = os.path.join(build, "Sample-1.2.3-setup.exe")
        run(self.tool, "test", package)
        listing = self.listing(package)
        self.assertEqual(listing["title"], "Sample 1.2.3")
        identity = listing["identity"]
        self.assertEqual(identity["versionStrings"]["ProductName"], "Sample")
        self.assertEqual(identity["versionStrings"]["CompanyName"], "Sample Ltd")
        self.assertEqual(identity["productVersion"], "1.2.3.0")
        self.assertEqual(identity["executionLevel"], "highestAvailable")
        self.assertEqual([(icon["width"], icon["height"]) for icon in identity["icons"]], [(16, 16), (32, 32)])
        targets = [entry["name"] for entry in listing["files"] if entry["target"]]
        self.assertEqual(targets, ["bin\\setup.exe"])
        self.assertEqual({entry["name"] for entry in listing["files"]}, {"bin\\setup.exe", "readme.txt"})


    def certificate(self):
        """A self-signed test certificate and its key (PEM)."""
        cert, key = os.path.join(self.work, "cert.pem"), os.path.join(self.work, "key.pem")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
            "-subj", "/CN=ZeRud test signer")
        return cert, key

    def test_sign_signs_the_package_and_the_cpack_package(self):
        cert, key = self.certificate()
        build = os.path.join(self.work, "build")
        self.configure(build, "Ninja", "-DSAMPLE_SIGN_CERT=" + cert, "-DSAMPLE_SIGN_KEY=" + key)
        run("cmake", "--build", build)
        run("cpack", "-G", "External", cwd=build)
        for package in (os.path.join(build, "sample-setup.exe"), os.path.join(build, "Sample-1.2.3-setup.exe")):
            with self.subTest(os.path.basename(package)):
                run("osslsigncode", "verify", "-CAfile", cert, "-in", package)
                run(self.tool, "test", package)
                self.assertTrue(self.listing(package)["signed"])

    def test_a_failed_sign_leaves_no_package(self):
        cert, _ = self.certificate()
        build = os.path.join(self.work, "build")
        self.configure(build, "Ninja", "-DSAMPLE_SIGN_CERT=" + cert,
                       "-DSAMPLE_SIGN_KEY=" + os.path.join(self.work, "missing.pem"))
        result = subprocess.run(["cmake", "--build", build], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=300)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn("sample-setup.exe: the SIGN command failed (255); the package is removed",
                      " ".join(result.stdout.split()))
        self.assertFalse(os.path.exists(os.path.join(build, "sample-setup.exe")))

    def test_notes_show_in_the_build_and_the_progress_bar_does_not(self):
        # Makefiles run the command on the terminal the build has (here a
        # pseudo-terminal of script(1)), where zerud would draw its bar.
        build = os.path.join(self.work, "build")
        self.configure(build, "Unix Makefiles", "-DSAMPLE_TITLE=Sämple")
        output = run("script", "-qec", "cmake --build " + build, "/dev/null")
        self.assertIn("zerud: --title: 'Sämple' is written in code page 1252", output)
        self.assertNotIn("zerud: packing", output)
        self.assertEqual(self.listing(os.path.join(build, "sample-setup.exe"))["title"], "Sämple")

    def test_a_stray_word_among_the_inputs_stops_the_configuration(self):
        build = os.path.join(self.work, "build")
        result = subprocess.run(["cmake", "-S", self.source, "-B", build, "-G", "Ninja",
                                 "-DCMAKE_PREFIX_PATH=" + installed.prefix(), "-DSAMPLE_EXTRA=EXIT_CODES"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn("zerud_add_package(sample_setup): 'EXIT_CODES' (in FILES) is no keyword and no file",
                      " ".join(result.stdout.split()))


if __name__ == "__main__":
    unittest.main()
