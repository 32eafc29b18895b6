"""`cmake --install` of the host build: the files and where they go, and
`zerud pack` of the installed tool, started from elsewhere without --stub,
taking the installed release stub."""

import gzip
import json
import os
import re
import shutil
import stat
import tempfile
import unittest

import installed
from installed import pe  # tests/e2e/pe.py


def files_below(root):
    """Relative path ('/' between directories) -> permission bits of every
    file below root."""
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            file_path = os.path.join(directory, name)
            found[os.path.relpath(file_path, root).replace(os.sep, "/")] = stat.S_IMODE(os.stat(file_path).st_mode)
    return found


class InstalledFiles(unittest.TestCase):
    def test_each_file_in_its_place_with_its_rights(self):
        self.assertEqual(files_below(installed.prefix()), {
            installed.TOOL: 0o755,
            installed.STUB: 0o644,
            installed.MANUAL: 0o644,
            installed.COMPLETION: 0o644,
            "share/doc/zerud/copyright": 0o644,
            "share/doc/zerud/changelog.gz": 0o644,
            **{installed.CMAKE_PACKAGE + "/" + name: 0o644 for name in installed.CMAKE_FILES},
        })

    def test_the_stub_is_the_32_bit_release_stub(self):
        stub = installed.path(installed.STUB)
        self.assertEqual(pe.machine(stub), pe.I386)
        self.assertEqual(installed.read_bytes(stub), installed.read_bytes(installed.RELEASE_STUB))

    def test_compressed_files_hold_no_name_or_time_and_name_the_version(self):
        version = installed.run_tool("--version").stdout.split()[1]
        cases = [
            (installed.MANUAL, '.TH ZERUD 1 "" "ZeRud %s"' % version),
            ("share/doc/zerud/changelog.gz", "zerud (%s) unstable" % version),
        ]
        for relative, expected in cases:
            with self.subTest(relative):
                data = installed.read_bytes(installed.path(relative))
                self.assertEqual(data[:3], b"\x1f\x8b\x08")  # gzip, deflate
                self.assertEqual(data[3] & 0x08, 0)  # no file name
                self.assertEqual(data[4:8], bytes(4))  # no time stamp
                self.assertIn(expected, gzip.decompress(data).decode())


def windows_program_headers():
    """The headers of a PE32 program for x86 with a window: what `zerud pack`
    takes as a target (it is packed, not run)."""
    image = bytearray(0x40 + 24 + 96)
    image[0:2] = b"MZ"
    image[0x3C] = 0x40
    image[0x40:0x44] = b"PE\0\0"
    image[0x44:0x46] = (0x14C).to_bytes(2, "little")   # i386
    image[0x56:0x58] = (0x102).to_bytes(2, "little")   # an executable image, 32-bit
    image[0x58:0x5A] = (0x10B).to_bytes(2, "little")   # PE32
    image[0x58 + 68] = 2                               # Windows GUI
    return bytes(image)


class PackWithTheInstalledStub(unittest.TestCase):
    """`zerud pack -v` without --stub names the stub it took; the package
    holds that stub's code (the packer edits the headers and the resources
    behind the code) and carries the right checksum for the whole file."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zerud-installed-")
        self.addCleanup(shutil.rmtree, self.work, True)
        os.makedirs(os.path.join(self.work, "src", "bin"))
        self.app = windows_program_headers() + bytes(range(256)) * 40
        with open(os.path.join(self.work, "src", "bin", "app.exe"), "wb") as f:
            f.write(self.app)
        with open(os.path.join(self.work, "src", "readme.txt"), "w") as f:
            f.write("read me\n")

    def pack(self, tool):
        run = installed.run_tool("pack", "-v", "-o", "setup.exe", "--title", "Installed", "--target",
                                 "bin/app.exe", "src", cwd=self.work, tool=tool)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stderr.splitlines()[0]

    def assert_package_holds(self, stub_path):
        stub = pe.Image(installed.read_bytes(stub_path))
        package = pe.Image(installed.read_bytes(os.path.join(self.work, "setup.exe")))
        code = slice(stub.headers_size(), stub.resource_offset())
        self.assertEqual(package.data[code], stub.data[code])
        field = stub.checksum_offset()
        self.assertEqual(package.stored_checksum(), pe.checksum(package.data, field))
        self.assertNotEqual(package.stored_checksum(), stub.stored_checksum())
        test = installed.run_tool("test", "setup.exe", cwd=self.work)
        self.assertEqual((test.returncode, test.stdout), (0, "setup.exe: OK, 2 files\n"), test.stderr)
        listed = json.loads(installed.run_tool("list", "--json", "setup.exe", cwd=self.work).stdout)
        self.assertEqual(listed["title"], "Installed")
        # The title names the product where --version-info does not.
        strings = listed["identity"]["versionStrings"]
        self.assertEqual((strings["ProductName"], strings["FileDescription"]), ("Installed", "Installed Setup"))
        self.assertEqual((listed["signed"], listed["signatureSize"]), (False, 0))
        self.assertEqual([(f["name"], f["target"]) for f in listed["files"]],
                         [("bin\\app.exe", True), ("readme.txt", False)])

    def test_the_installed_tool_from_another_directory(self):
        stub = installed.path(installed.STUB)
        self.assertEqual(self.pack(installed.path(installed.TOOL)), "zerud: %s: the stub" % stub)
        self.assert_package_holds(stub)

    def test_through_a_symbolic_link_to_the_tool(self):
        link = os.path.join(self.work, "bin", "zerud")
        os.makedirs(os.path.dirname(link))
        os.symlink(installed.path(installed.TOOL), link)
        stub = installed.path(installed.STUB)
        self.assertEqual(self.pack(link), "zerud: %s: the stub" % stub)
        self.assert_package_holds(stub)

    def test_an_installation_without_its_stub_looks_at_no_build_path(self):
        # The build tree's stub is named only beside the tool in its build
        # tree: an installed zerud holds no path of the build machine.
        copy = os.path.join(self.work, "copy")
        shutil.copytree(installed.prefix(), copy, symlinks=True)
        os.remove(os.path.join(copy, *installed.STUB.split("/")))
        run = installed.run_tool("pack", "-v", "-o", "setup.exe", "--target", "bin/app.exe", "src", cwd=self.work,
                                 tool=os.path.join(copy, "bin", "zerud"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("zerud: no stub: ", run.stderr)
        self.assertNotIn(installed.RELEASE_STUB, run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "setup.exe")))
        with open(os.path.join(copy, "bin", "zerud"), "rb") as f:
            self.assertNotIn(os.path.dirname(installed.RELEASE_STUB).encode(), f.read())

if __name__ == "__main__":
    unittest.main()


class CMakePackage(unittest.TestCase):
    """The CMake package's keywords (ZeRudPackOptions.cmake): every option
    `zerud pack --help` lists has its keyword, the long name in upper case
    with '_' for '-', but those a build system sets itself."""

    SET_BY_THE_BUILD = {"-o, --output", "--depfile", "--no-progress", "-v, --verbose", "-q, --quiet", "-h, --help"}

    def test_every_pack_option_has_its_keyword(self):
        with open(installed.path(installed.CMAKE_PACKAGE + "/ZeRudPackOptions.cmake")) as f:
            text = f.read()
        keywords = set()
        for table in re.findall(r"set\(ZERUD_PACK_\w+_KEYWORDS([^)]*)\)", text):
            keywords.update(table.split())
        options = installed.help_options("pack") - self.SET_BY_THE_BUILD
        self.assertIn("--target-args", options)  # the help was read
        expected = {option.split()[-1][2:].upper().replace("-", "_") for option in options}
        self.assertEqual(expected - keywords, set())

