"""What a --title package says about itself, read back by `zerud list` and
by independent readers of Windows programs: pefile (the caption in every
language's string table, the manifest's description) and exiftool (the
version strings). Without --title the stub's own texts stay."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import installed

CAPTION_ID = 100  # string 100 of each language, whose ids step by 1000
LANGUAGES = 5
STUB_CAPTION = "Vandrel 32 bit  Install Package"
STUB_DESCRIPTION = "ZeRud self-extracting package"

# Run by a Python that has pefile (Debian's python3-pefile, which
# scripts/setup installs, serves /usr/bin/python3, not necessarily the
# Python running the tests): the captions of every language in id order
# and the manifest's description, as JSON.
PE_READER = """
import json, sys
import pefile
image = pefile.PE(sys.argv[1])
captions, description = {}, None
for kind in image.DIRECTORY_ENTRY_RESOURCE.entries:
    if kind.id == pefile.RESOURCE_TYPE["RT_STRING"]:
        for block in kind.directory.entries:
            for number, text in block.directory.strings.items():
                if number % 1000 == int(sys.argv[2]):
                    captions[number] = text
    elif kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
        entry = kind.directory.entries[0].directory.entries[0].data.struct
        manifest = image.get_data(entry.OffsetToData, entry.Size).decode("utf-8")
        description = manifest.split("<description>", 1)[1].split("</description>", 1)[0]
print(json.dumps({"captions": [captions[n] for n in sorted(captions)], "description": description}))
"""


def pefile_python():
    """A Python that imports pefile, or None."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run([python, "-c", "import pefile"],
                                                     stderr=subprocess.DEVNULL).returncode == 0:
            return python
    return None


PEFILE_PYTHON = pefile_python()


def pe_texts(package):
    """The captions and the manifest's description, as pefile reads them."""
    read = subprocess.run([PEFILE_PYTHON, "-c", PE_READER, package, str(CAPTION_ID)], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    texts = json.loads(read)
    return texts["captions"], texts["description"]


@unittest.skipUnless(PEFILE_PYTHON, "python3-pefile is not installed")
class ReadBack(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zerud-readers-")
        self.addCleanup(shutil.rmtree, self.work, True)
        with open(os.path.join(self.work, "readme.txt"), "w") as f:
            f.write("read me\n")

    def pack(self, *options):
        package = os.path.join(self.work, "setup.exe")
        run = installed.run_tool("pack", "-o", package, "--no-target", *options, os.path.join(self.work, "readme.txt"))
        self.assertEqual(run.returncode, 0, run.stderr)
        return package

    def test_a_title_names_the_caption_and_the_description(self):
        for options, caption, description in (
                (["--title", "Acme 2.4"], "Acme 2.4 Setup", "Acme 2.4 Setup"),
                (["--title", "Acme", "--version-info", "FileDescription=Acme & Sons tools"], "Acme & Sons tools",
                 "Acme &amp; Sons tools"),
                ([], STUB_CAPTION, STUB_DESCRIPTION)):
            with self.subTest(options=options):
                package = self.pack(*options)
                listed = json.loads(installed.run_tool("list", "--json", package).stdout)["identity"]
                self.assertEqual(listed["caption"], caption)
                self.assertEqual(listed["description"], description.replace("&amp;", "&"))
                captions, manifest = pe_texts(package)
                if options:
                    self.assertEqual(captions, [caption] * LANGUAGES)
                else:  # each language keeps the stub's own
                    self.assertEqual(captions, pe_texts(installed.path(installed.STUB))[0])
                    self.assertEqual(len(set(captions)), LANGUAGES)
                self.assertEqual(manifest, description)

    @unittest.skipUnless(shutil.which("exiftool"), "exiftool is not installed")
    def test_exiftool_reads_the_titles_version_strings(self):
        package = self.pack("--title", "Acme 2.4")
        read = subprocess.run(["exiftool", "-j", "-FileDescription", "-ProductName", package], check=True,
                              stdout=subprocess.PIPE, text=True).stdout
        (tags,) = json.loads(read)
        self.assertEqual((tags["FileDescription"], tags["ProductName"]), ("Acme 2.4 Setup", "Acme 2.4"))


if __name__ == "__main__":
    unittest.main()
