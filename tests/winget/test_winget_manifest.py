"""`zerud list --winget` against winget's published installer manifest
schema (schema/, with its licence): the fragment of a TEMP package, of a
package that offers a directory and of one whose target is a Windows
Installer package, completed with the two fields only the vendor knows,
passes it; broken copies of it do not. Validated with Debian's
python3-jsonschema."""

import copy
import hashlib
import json
import os
import subprocess
import tempfile
import unittest

import jsonschema
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "schema", "manifest.installer.1.10.0.json")
TOOL = os.path.join(os.environ.get("ZERUD_BUILD_HOST", os.path.join(HERE, "..", "..", "build", "host")), "zerud")
STUB = os.environ.get("ZERUD_RELEASE_STUB", os.path.join(HERE, "..", "..", "build", "win32", "zerud32.exe"))

# What the vendor adds: the package's identifier and where it is downloaded.
VENDOR_FIELDS = {"PackageIdentifier": "Acme.Tools"}
INSTALLER_URL = "https://downloads.example.com/acme-tools-setup.exe"

STUB_CODES = {1602: "cancelledByUser", 112: "diskFull", 1603: "contactSupport"}
MSIEXEC_CODES = {3010: "rebootRequiredToFinish", 1641: "rebootRequiredToFinish", 1618: "installInProgress"}


def compound_file_of_an_installer():
    """The first bytes of a Windows Installer package, as zerud pack knows
    one: a compound file whose root storage has the installer's class."""
    head = bytearray(1024)
    head[0:8] = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])
    head[0x1E:0x20] = (9).to_bytes(2, "little")  # 512-byte sectors
    head[0x30:0x34] = (0).to_bytes(4, "little")  # the directory in sector 0, after the header
    root = 512
    head[root + 0x50:root + 0x60] = bytes([0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46])
    return bytes(head)


class WingetManifest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA, encoding="utf-8") as f:
            cls.schema = json.load(f)
        cls.validator = jsonschema.Draft7Validator(cls.schema)

    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="zerud-winget-")
        self.addCleanup(self.work.cleanup)
        payload = os.path.join(self.work.name, "payload")
        os.makedirs(os.path.join(payload, "bin"))
        with open(STUB, "rb") as f:
            program = f.read()  # any Windows program serves as the target
        with open(os.path.join(payload, "bin", "app.exe"), "wb") as f:
            f.write(program)
        with open(os.path.join(payload, "setup.msi"), "wb") as f:
            f.write(compound_file_of_an_installer())
        self.payload = payload

    def pack(self, name, *options, target="bin/app.exe", version=("--version-info", "ProductVersion=2.4")):
        package = os.path.join(self.work.name, name)
        subprocess.run([TOOL, "pack", "-q", "--stub", STUB, "-o", package, "--title", "Acme Tools", "--target",
                        target, "--version-info", "ProductName=Acme Tools", *version, *options, self.payload],
                       check=True)
        return package

    def listed(self, package):
        run = subprocess.run([TOOL, "list", "--winget", package], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             check=True)
        return run.stdout.decode("utf-8")

    def completed(self, text):
        manifest = yaml.safe_load(text)
        manifest.update(VENDOR_FIELDS)
        for installer in manifest["Installers"]:
            installer["InstallerUrl"] = INSTALLER_URL
        return manifest

    def errors(self, manifest):
        return sorted(error.message for error in self.validator.iter_errors(manifest))

    def assertKnownKeys(self, manifest):
        """Every key written is one the schema defines (it allows others)."""
        definitions = self.schema["definitions"]
        self.assertLessEqual(set(manifest), set(self.schema["properties"]))
        for installer in manifest["Installers"]:
            self.assertLessEqual(set(installer), set(definitions["Installer"]["properties"]))
        self.assertLessEqual(set(manifest["InstallerSwitches"]), set(definitions["InstallerSwitches"]["properties"]))
        items = definitions["ExpectedReturnCodes"]["items"]["properties"]
        for code in manifest["ExpectedReturnCodes"]:
            self.assertLessEqual(set(code), set(items))

    def test_each_kind_of_package_passes_the_schema(self):
        cases = (
            ("temp.exe", [], "bin/app.exe", False, False),
            ("offered.exe", ["--dir", "C:\\Program Files\\Acme"], "bin/app.exe", True, False),
            ("installer.exe", [], "setup.msi", False, True),
        )
        for name, options, target, offers_directory, installer in cases:
            with self.subTest(name):
                package = self.pack(name, *options, target=target)
                text = self.listed(package)
                manifest = self.completed(text)
                self.assertEqual(self.errors(manifest), [])
                self.assertKnownKeys(manifest)
                self.assertEqual(manifest["InstallerType"], "exe")
                self.assertEqual(manifest["PackageVersion"], "2.4")
                self.assertIn("\n# PackageName (the defaultLocale manifest's): Acme Tools\n", text)
                switches = manifest["InstallerSwitches"]
                self.assertEqual((switches["Silent"], switches["SilentWithProgress"], switches["Log"]),
                                 ("/Q", "/P", '/L "<LOGPATH>"'))
                if offers_directory:
                    self.assertEqual(switches["InstallLocation"], '/T "<INSTALLPATH>"')
                    self.assertNotIn("UnsupportedArguments", manifest)
                else:
                    self.assertNotIn("InstallLocation", switches)
                    self.assertEqual(manifest["UnsupportedArguments"], ["location"])
                codes = {c["InstallerReturnCode"]: c["ReturnResponse"] for c in manifest["ExpectedReturnCodes"]}
                self.assertEqual(codes, {**STUB_CODES, **(MSIEXEC_CODES if installer else {})})
                with open(package, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest().upper()
                self.assertEqual(manifest["Installers"], [{"Architecture": "x86", "InstallerSha256": digest,
                                                           "InstallerUrl": INSTALLER_URL}])

    def test_without_the_vendors_fields_only_those_are_missing(self):
        manifest = yaml.safe_load(self.listed(self.pack("temp.exe")))
        self.assertEqual(self.errors(manifest), ["'InstallerUrl' is a required property",
                                                 "'PackageIdentifier' is a required property"])

    def test_without_a_product_version_none_is_made_up(self):
        # The fixed version of such a package is the stub's own, not the
        # product's: the version is left to the vendor, and a note says so.
        package = self.pack("unversioned.exe", version=())
        run = subprocess.run([TOOL, "list", "--winget", package], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(run.returncode, 0)
        manifest = self.completed(run.stdout.decode("utf-8"))
        self.assertNotIn("PackageVersion", manifest)
        self.assertIn(b"PackageVersion is left out", run.stderr)
        self.assertEqual(self.errors(manifest), ["'PackageVersion' is a required property"])

    def test_broken_copies_fail_the_schema(self):
        manifest = self.completed(self.listed(self.pack("offered.exe", "--dir", "C:\\Acme")))
        breakages = {
            "an installer type winget does not know": lambda m: m.update(InstallerType="setup"),
            "a hash one digit short": lambda m: m["Installers"][0].update(
                InstallerSha256=m["Installers"][0]["InstallerSha256"][1:]),
            "a response winget does not know": lambda m: m["ExpectedReturnCodes"][0].update(
                ReturnResponse="restarting"),
            "a return code 0": lambda m: m["ExpectedReturnCodes"][0].update(InstallerReturnCode=0),
            "an unknown unsupported argument": lambda m: m.update(UnsupportedArguments=["directory"]),
            "an empty switch": lambda m: m["InstallerSwitches"].update(Silent=""),
            "no version": lambda m: m.pop("PackageVersion"),
            "a version with a slash": lambda m: m.update(PackageVersion="2.4/beta"),
            "a version as a number": lambda m: m.update(PackageVersion=2.4),
        }
        for what, breakage in breakages.items():
            with self.subTest(what):
                broken = copy.deepcopy(manifest)
                breakage(broken)
                self.assertNotEqual(self.errors(broken), [])


if __name__ == "__main__":
    unittest.main()
