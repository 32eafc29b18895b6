"""A library planted beside a downloaded package under a system library's
name must never serve the stub, even where the platform prefers a library
from the program's own directory.

Under Wine the planted copy is loaded at start-up all the same: Wine's own
user32.dll imports version.dll, and the loader binds the copy it finds
beside the program before the stub runs. What the stub controls is that
its own version queries never reach that copy: it loads system libraries by
their full path in the system directory, which gives a module of its own.
"""

import os
import shutil
import unittest

import winenv
import stubrun
from test_run_temp import RunCase, package_files

# Wine takes a native version.dll it finds (in the program's directory)
# before its own.
OVERRIDES = "winemenubuilder.exe=d;version=n,b"


def calls(library):
    """The planted library's calls: (function, calling module) in order."""
    path = library + ".calls"
    if not os.path.exists(path):
        return []
    with open(path, encoding="cp1252") as f:
        return [tuple(line.split(" ", 1)) for line in f.read().splitlines() if line]


class PlantedLibrary(unittest.TestCase):
    def test_version_dll_beside_the_package_does_not_serve_the_stub(self):
        # Version 1: both component checks run, and the browser check reads
        # a file version through version.dll.
        package = stubrun.build_package(self, package_files(), title="Planted", version=1)
        directory = os.path.dirname(package.path)
        planted = os.path.join(directory, "version.dll")
        shutil.copy(stubrun.PLANTED_DLL, planted)

        # A program that trusts the search order gets the planted copy.
        control = os.path.join(directory, "control.exe")
        shutil.copy(stubrun.TARGET, control)
        case = RunCase(self)
        winenv.run_windows(control, env={"ZERUD_FIXTURE_RECORD": case.record_path, "ZERUD_FIXTURE_LOAD": "version.dll",
                                         "WINEDLLOVERRIDES": OVERRIDES})
        self.assertEqual(case.record()["loaded"], winenv.windows_path(planted))
        os.remove(planted + ".loaded")

        # The stub unpacks and starts its target without any dialog, and
        # none of its own calls reach the planted library.
        case = RunCase(self)
        self.assertEqual(case.run(package, env={"WINEDLLOVERRIDES": OVERRIDES}), 0)
        self.assertIn("end_unix_ms", case.record())
        from_stub = [call for call in calls(planted) if call[1].lower() == package.windows.lower()]
        self.assertEqual(from_stub, [])


if __name__ == "__main__":
    unittest.main()
