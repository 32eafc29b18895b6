"""A Windows Installer package as the target (archive flag bit 21, set by
`zerud pack` for a target that is one by its content): the stub installs it
with msiexec.exe of the system directory, "msiexec.exe /i "<full path>""
and the target's arguments, waits for it, passes its exit code on under
--exit-code and removes its temporary directory afterwards. A stub that
knows nothing of the flag fails such a package with error 42 and installs
nothing.

The .msi is made here with msitools' wixl (Debian package wixl); without it
the tests are skipped."""

import os
import shutil
import subprocess
import tempfile
import unittest
import uuid

import winenv
import stubrun
from test_run_errors import ABORT
from test_run_temp import RunCase

PRODUCT = "ZeRud Installer Test"
UPGRADE_CODE = "6A0C4E52-8D0B-4F41-9C5E-2B7D0E3A9F10"
# What the package installs: a 32-bit package puts ProgramFilesFolder under
# Program Files (x86) in a 64-bit prefix.
INSTALLED = ["C:\\Program Files (x86)\\%s\\installed.txt" % PRODUCT, "C:\\Program Files\\%s\\installed.txt" % PRODUCT]

WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="{product}" Language="1033" Version="1.0.0" Manufacturer="ZeRud tests"
           UpgradeCode="{upgrade}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="files.cab" EmbedCab="yes"/>
    {condition}
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="{product}">
          <Component Id="Installed" Guid="{component}">
            <File Id="Installed" Source="installed.txt" KeyPath="yes"/>
            {registry}
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Installed"/></Feature>
  </Product>
</Wix>
"""

CONTENT = b"installed by msiexec, started by the stub\r\n"
INSTALL_FAILURE = 1603  # msiexec's fatal error, here from a launch condition
FAILED = 1603  # the stub's exit code for a failed run


def host_tool():
    return os.path.join(winenv.build_dir("host"), "zerud")


def installed_file():
    return next((path for path in INSTALLED if os.path.exists(winenv.prefix_path(path))), None)


@unittest.skipUnless(shutil.which("wixl"), "wixl (msitools) is not installed: scripts/setup installs it")
class InstallerTarget(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zerud-msi-")
        self.addCleanup(shutil.rmtree, self.work, True)
        with open(os.path.join(self.work, "installed.txt"), "wb") as f:
            f.write(CONTENT)
        self.remove_installed()
        self.addCleanup(self.remove_installed)

    def remove_installed(self):
        for path in INSTALLED:
            unix = winenv.prefix_path(path)
            if os.path.exists(unix):
                os.remove(unix)

    def make_msi(self, name, condition="", registry=""):
        """A .msi of one file, made with wixl from a WiX source."""
        source = os.path.join(self.work, name + ".wxs")
        with open(source, "w") as f:
            f.write(WXS.format(product=PRODUCT, upgrade=UPGRADE_CODE, component=str(uuid.uuid4()).upper(),
                               condition=condition, registry=registry))
        msi = os.path.join(self.work, "payload-" + name, "setup.msi")
        os.makedirs(os.path.dirname(msi))
        made = subprocess.run(["wixl", "-o", msi, source], cwd=self.work, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        self.assertEqual(made.returncode, 0, made.stderr.decode(errors="replace"))
        with open(os.path.join(os.path.dirname(msi), "notes.txt"), "wb") as f:
            f.write(b"beside the installer\r\n")
        return os.path.dirname(msi)

    def pack(self, payload, *options):
        package = os.path.join(self.work, os.path.basename(payload) + ".exe")
        packed = subprocess.run([host_tool(), "pack", "--stub", winenv.stub_path(), "-o", package, "--target",
                                 "setup.msi", *options, payload], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(packed.returncode, 0, packed.stderr.decode(errors="replace"))
        listed = subprocess.run([host_tool(), "list", package], stdout=subprocess.PIPE)
        self.assertIn(b"installer-target", listed.stdout)
        return stubrun.Package(package, {}, {})

    def test_the_tool_calls_a_msi_no_package_in_every_command(self):
        msi = os.path.join(self.make_msi("alone"), "setup.msi")
        said = set()
        for command in (["list"], ["test"], ["extract", "-C", os.path.join(self.work, "out")]):
            run = subprocess.run([host_tool(), *command, msi], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual((run.returncode, run.stdout), (1, b""), command)
            said.add(run.stderr.decode())
        self.assertEqual(said, {"zerud: %s: not a ZeRud package (nor a Windows program)\n" % msi})

    def test_msiexec_installs_the_target_and_its_exit_code_is_the_stubs(self):
        package = self.pack(self.make_msi("plain"), "--exit-code", "--target-args", "/qn")
        case = RunCase(self)
        log = case.dir + "\\run.log"
        self.assertEqual(case.run(package, cmdline="/L " + log, timeout=180), 0)
        # msiexec.exe by its full path in the system directory, the package by
        # its full path in the temporary directory.
        with open(winenv.prefix_path(log), encoding="cp1252") as f:
            logged = f.read()
        self.assertRegex(logged, r'target: msiexec\.exe /i "[^"]*\\QIB[0-9A-Fa-f]+\.tmp\\SETUP\.MSI" /qn\n')
        self.assertIn("target ended with exit code 0", logged)
        path = installed_file()
        self.assertIsNotNone(path, "nothing installed under Program Files")
        with open(winenv.prefix_path(path), "rb") as f:
            self.assertEqual(f.read(), CONTENT)
        self.assertEqual(stubrun.qib_dirs(), set(), "the temporary directory was left")
        stubrun.clear_pending_renames()

    def test_a_failed_installation_is_the_stubs_failure(self):
        # A launch condition that never holds: msiexec ends with 1603, which
        # the stub passes on with --exit-code (and not without). The stub's
        # own failure is 1603 too: the log tells that msiexec ran and ended
        # so, and that the run itself succeeded.
        never = '<Condition Message="This package installs nowhere.">0</Condition>'
        payload = self.make_msi("never", condition=never)
        for options, expected in ((["--exit-code"], INSTALL_FAILURE), ([], 0)):
            with self.subTest(" ".join(options) or "without --exit-code"):
                package = self.pack(payload, "--target-args", "/qn", *options)
                case = RunCase(self)
                log = case.dir + "\\run.log"
                self.assertEqual(case.run(package, cmdline="/L " + log, timeout=180), expected)
                with open(winenv.prefix_path(log), encoding="cp1252") as f:
                    logged = f.read()
                self.assertIn("target ended with exit code %d\n" % INSTALL_FAILURE, logged)
                self.assertIn("end: succeeded, exit code %d\n" % expected, logged)
                self.assertIsNone(installed_file())
                self.assertEqual(stubrun.qib_dirs(), set())
        stubrun.clear_pending_renames()

    def test_a_property_given_after_slash_a_reaches_msiexec_after_the_packages_arguments(self):
        # The package writes its property PROP into the registry, as it
        # received it on msiexec's command line.
        key = "HKLM\\Software\\ZeRud Installer Test"
        registry = ('<RegistryValue Root="HKLM" Key="Software\\ZeRud Installer Test" Name="Prop" Type="string" '
                    'Value="[PROP]"/>')
        for view in (32, 64):
            winenv.reg_delete(key, view=view)
            self.addCleanup(winenv.reg_delete, key, None, view)
        package = self.pack(self.make_msi("property", registry=registry), "--target-args", "/qn")
        case = RunCase(self)
        log = case.dir + "\\run.log"
        self.assertEqual(case.run(package, cmdline="/Q /L %s /A PROP=1" % log, timeout=180), 0)
        with open(winenv.prefix_path(log), encoding="cp1252") as f:
            logged = f.read()
        self.assertRegex(logged, r'target: msiexec\.exe /i "[^"]*\\SETUP\.MSI" /qn PROP=1\n')
        self.assertIsNotNone(installed_file(), "nothing installed under Program Files")
        self.assertIn("1", [winenv.reg_query(key, "Prop", view=view) for view in (32, 64)])
        self.assertEqual(stubrun.qib_dirs(), set())
        stubrun.clear_pending_renames()

    def test_a_stub_that_knows_nothing_of_the_flag_fails_with_error_42_and_installs_nothing(self):
        # A stub older than the flag reads the same package without it: it
        # tries to start the .msi as a program, which Windows refuses.
        payload = self.make_msi("unflagged")
        package = stubrun.build_package(self, [("setup.msi", os.path.join(payload, "setup.msi"), {"target"}),
                                               ("notes.txt", os.path.join(payload, "notes.txt"), set())],
                                        title="Older stub", flags=stubrun.EXIT_CODE)
        case = RunCase(self)
        script = ['click id=%d has="ZRK042" closes' % ABORT, "exit code=%d" % FAILED]
        self.assertEqual(case.run(package, script=script, timeout=120), FAILED)
        self.assertIsNone(installed_file())
        self.assertEqual(stubrun.qib_dirs(), set())
        stubrun.clear_pending_renames()


if __name__ == "__main__":
    unittest.main()
