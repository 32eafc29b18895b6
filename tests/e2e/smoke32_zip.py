"""The Windows zip as a vendor unpacks it on a Windows build machine: its
zerud.exe (PE32, one 32-bit start) packs with the zerud32.exe beside it,
and writes the very bytes the Linux tool writes with the build's stub."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import winenv
import stubrun

FILES = {
    "readme.txt": b"Stored as it is.\r\n",
    "docs/guide.txt": stubrun.text_file(200, seed=2),
}


def make_zip(work):
    """The zip CPack makes of the win32 build, unpacked below `work`; the
    directory that holds its zerud.exe."""
    build = winenv.build_dir("win32")
    out = os.path.join(work, "cpack")
    subprocess.run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
    (made,) = glob.glob(os.path.join(out, "*.zip"))
    unpacked = os.path.join(work, "zip")
    with zipfile.ZipFile(made) as archive:
        archive.extractall(unpacked)
    (tool,) = glob.glob(os.path.join(unpacked, "*", "zerud.exe"))
    return os.path.dirname(tool)


class ZipTool(unittest.TestCase):
    def test_the_zips_tool_packs_what_the_linux_tool_packs(self):
        work = tempfile.mkdtemp(prefix="zerud-zip-")
        self.addCleanup(shutil.rmtree, work, True)
        for name, content in FILES.items():
            path = os.path.join(work, "src", *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        unpacked = make_zip(work)
        with open(os.path.join(unpacked, "zerud32.exe"), "rb") as a, open(winenv.stub_path("win32"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the zip's zerud32.exe is not the build's")

        options = ["--title", "Zip smoke", "--no-target", "--version-info", "CompanyName=Acme"]
        linux = os.path.join(work, "linux.exe")
        host = subprocess.run([os.path.join(winenv.build_dir("host"), "zerud"), "pack", "--stub",
                               winenv.stub_path("win32"), "-o", linux, *options, os.path.join(work, "src")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(host.returncode, 0, host.stderr.decode(errors="replace"))
        # The zip's tool without --stub: it takes the zerud32.exe beside it.
        run = winenv.run_windows(os.path.join(unpacked, "zerud.exe"), ["pack", "-o", "windows.exe", *options, "src"],
                                 timeout=900, cwd=work)
        self.assertEqual(run.exit_code, 0, run.stderr.decode(errors="replace"))
        with open(linux, "rb") as a, open(os.path.join(work, "windows.exe"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the zip's tool and the Linux tool wrote different packages")


if __name__ == "__main__":
    unittest.main()
