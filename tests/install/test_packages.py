"""The release packages as CPack makes them (scripts/package): the .deb of
the host build and the zip of the win32 build beside it, each made into a
temporary directory and opened as a user would open it."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import installed

WIN32_BUILD = os.path.dirname(installed.RELEASE_STUB)
LICENSE = os.path.join(installed.ROOT, "LICENSE")
# What the tool may link dynamically, as the copyright file says.
RUNTIME_PACKAGES = {"libc6", "libgcc-s1", "libstdc++6"}


def make_package(build):
    """The one file CPack makes from `build`, in a fresh directory that the
    test removes."""
    out = tempfile.mkdtemp(prefix="zerud-cpack-")
    subprocess.run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    made = [name for name in glob.glob(os.path.join(out, "*")) if os.path.isfile(name)]
    return out, made


def read_text(file_path):
    with open(file_path, encoding="utf-8") as f:
        return f.read()


def licence_paragraph(copyright_text):
    """The licence text of the copyright file's stand-alone "License: Zlib"
    paragraph, as plain lines."""
    paragraph = copyright_text.split("\n\nLicense: Zlib\n", 1)[1].split("\n\n")[0]
    return "\n".join("" if line == " ." else line[1:] for line in paragraph.splitlines())


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out, made = make_package(installed.BUILD)
        cls.deb = [name for name in made if name.endswith(".deb")][0]
        cls.root = os.path.join(cls.out, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, True)

    def test_holds_what_the_installation_holds(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout
        files = {line.split()[-1][len("./"):] for line in listing.splitlines() if not line.startswith("d")}
        cmake_package = tuple(installed.CMAKE_PACKAGE + "/" + name for name in installed.CMAKE_FILES)
        for relative in (installed.TOOL, installed.STUB, installed.MANUAL, installed.COMPLETION,
                         "share/doc/zerud/copyright", "share/doc/zerud/changelog.gz") + cmake_package:
            self.assertIn("usr/" + relative, files)

    def test_holds_the_release_stub_as_built(self):
        self.assertEqual(installed.read_bytes(os.path.join(self.root, "usr", installed.STUB)),
                         installed.read_bytes(installed.RELEASE_STUB))

    def test_the_copyright_grants_the_zlib_licence_in_machine_readable_form(self):
        text = read_text(os.path.join(self.root, "usr/share/doc/zerud/copyright"))
        self.assertTrue(text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(text, r"\nFiles: \*\nCopyright: [^\n]+\nLicense: Zlib\n")
        self.assertEqual(licence_paragraph(text).strip(), read_text(LICENSE).split("\n\n", 1)[1].strip())
        self.assertNotIn("rights are reserved", text)

    def test_the_tool_depends_on_the_runtime_the_copyright_names_and_no_zlib(self):
        depends = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends"], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout
        names = {re.match(r"\s*([a-z0-9.+-]+)", item).group(1) for item in depends.split(",")}
        self.assertLessEqual(names, RUNTIME_PACKAGES)
        self.assertIn("libc6", names)


@unittest.skipUnless(os.path.exists(os.path.join(WIN32_BUILD, "CPackConfig.cmake")), "no win32 build")
class WindowsZip(unittest.TestCase):
    def test_holds_the_tool_the_stub_the_cmake_package_the_licence_and_the_readme(self):
        out, made = make_package(WIN32_BUILD)
        self.addCleanup(shutil.rmtree, out, True)
        (zip_path,) = [name for name in made if name.endswith(".zip")]
        with zipfile.ZipFile(zip_path) as archive:
            entries = {name.split("/", 1)[1]: name for name in archive.namelist() if not name.endswith("/")}
            cmake_files = {"cmake/ZeRud" + name + ".cmake" for name in
                           ("Config", "ConfigVersion", "AddPackage", "PackOptions", "CPack", "CPackExternal",
                                        "Sign")}
            self.assertEqual(set(entries), {"zerud.exe", "zerud32.exe", "LICENSE.txt", "README.md"} | cmake_files)
            self.assertEqual(archive.read(entries["LICENSE.txt"]), installed.read_bytes(LICENSE))
            self.assertIn(b"## zerud", archive.read(entries["README.md"]))
            # The stub as the build made it, byte for byte: no strip or other rewrite.
            self.assertTrue(archive.read(entries["zerud32.exe"]) == installed.read_bytes(installed.RELEASE_STUB),
                            "the zip's zerud32.exe is not the build's")


if __name__ == "__main__":
    unittest.main()
