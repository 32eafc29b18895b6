"""A package that offers a directory, packed by `zerud pack` and deployed
with README's Intune command line, keeps its installed files over a restart
of Windows (`wineboot -r` carries out the pending deletions): by default it
registers nothing for deletion at reboot; packed with --reboot-delete every
unpacked path is registered, and the restart removes them all."""

import os
import shutil
import subprocess
import tempfile
import unittest

import winenv
import stubrun
from test_run_temp import RunCase
from test_zerud_pack import host_tool, read_tree, write_tree

INSTALL_DIR = "C:\\Program Files\\My App"
LOG = "C:\\Windows\\Temp\\MyApp-install.log"
# README's line for an Intune Win32 app (section Deploying).
INTUNE_LINE = '/Q /T "%s" /L "%s"' % (INSTALL_DIR, LOG)


def payload():
    with open(stubrun.TARGET, "rb") as f:
        target = f.read()
    return {"bin/app.exe": target, "docs/guide.txt": stubrun.text_file(20, seed=1), "readme.txt": b"Read me.\r\n"}


def restart_windows():
    """What the next start of Windows does with the pending renames."""
    subprocess.run([winenv.WINE64, "wineboot", "-r"], check=True, timeout=120, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class DirectoryPackageOverARestart(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zerud-reboot-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.files = payload()
        write_tree(os.path.join(self.work, "dist"), self.files)
        self.installed = winenv.prefix_path(INSTALL_DIR)
        shutil.rmtree(self.installed, True)
        self.addCleanup(shutil.rmtree, self.installed, True)
        self.addCleanup(stubrun.clear_pending_renames)

    def deploy(self, *options):
        package = os.path.join(self.work, "setup.exe")
        packed = subprocess.run([host_tool(), "pack", "--stub", winenv.stub_path(), "-o", package, "--title",
                                 "My App", "--dir", "C:\\Program Files\\My App", "--exit-code", "--target",
                                 "bin/app.exe", *options, os.path.join(self.work, "dist")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(packed.returncode, 0, packed.stderr.decode(errors="replace"))
        case = RunCase(self)
        exit_code = case.run(type("Package", (), {"path": package})(), cmdline=INTUNE_LINE, timeout=60)
        self.assertEqual(exit_code, 0)
        self.assertEqual(winenv.shown_windows(case.records), [])
        self.assertEqual(read_tree(self.installed), self.files)

    def registered_below_install_dir(self):
        inside = INSTALL_DIR.lower() + "\\"
        return [path for path, _ in stubrun.pending_renames() if (path.lower() + "\\").startswith(inside)]

    def test_every_installed_file_stays_by_default(self):
        self.deploy()
        self.assertEqual(self.registered_below_install_dir(), [])
        restart_windows()
        self.assertEqual(read_tree(self.installed), self.files)

    def test_with_reboot_delete_the_restart_removes_them(self):
        self.deploy("--reboot-delete")
        registered = self.registered_below_install_dir()
        for name in self.files:
            self.assertIn(INSTALL_DIR + "\\" + name.replace("/", "\\"), registered)
        restart_windows()
        self.assertEqual(read_tree(self.installed) if os.path.exists(self.installed) else {}, {})


if __name__ == "__main__":
    unittest.main()
