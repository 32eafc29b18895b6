"""The host build as a user installs it: ``cmake --install`` into a
temporary prefix, once per test run (removed again at the end), and what the
installed tool's help says.

The ctest entry ``install`` of the host build runs every
``tests/install/test_*.py``::

    python3 -m unittest discover -s tests/install -p 'test_*.py'

``ZERUD_BUILD_HOST`` names the build to install (default ``build/host``),
``ZERUD_RELEASE_STUB`` the stub it installs (default the win32 build's
``zerud32.exe`` beside it); ctest sets both from the build's configuration.
"""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import pe  # noqa: E402  (the one reader of Windows programs' headers)
BUILD = os.environ.get("ZERUD_BUILD_HOST", os.path.join(ROOT, "build", "host"))
RELEASE_STUB = os.environ.get("ZERUD_RELEASE_STUB", os.path.join(os.path.dirname(BUILD), "win32", "zerud32.exe"))

# Where the installation puts each file, relative to the prefix.
TOOL = "bin/zerud"
STUB = "share/zerud/zerud32.exe"
MANUAL = "share/man/man1/zerud.1.gz"
COMPLETION = "share/bash-completion/completions/zerud"
CMAKE_PACKAGE = "lib/cmake/ZeRud"
CMAKE_FILES = ("ZeRudConfig.cmake", "ZeRudConfigVersion.cmake", "ZeRudPackOptions.cmake", "ZeRudAddPackage.cmake",
               "ZeRudCPack.cmake", "ZeRudCPackExternal.cmake", "ZeRudSign.cmake")

_prefix = None


def prefix():
    """The prefix the host build is installed into (installed at the first
    call)."""
    global _prefix
    if _prefix is None:
        _prefix = tempfile.mkdtemp(prefix="zerud-install-")
        atexit.register(shutil.rmtree, _prefix, True)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", _prefix], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return _prefix


def path(relative):
    """The installed file at ``relative`` (one of TOOL, STUB, ...)."""
    return os.path.join(prefix(), *relative.split("/"))


def run_tool(*args, cwd=None, tool=None):
    """Runs the installed zerud (or ``tool``); the completed process, its
    output as text."""
    return subprocess.run([tool or path(TOOL)] + list(args), cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=120)


def read_bytes(file_path):
    with open(file_path, "rb") as f:
        return f.read()


# An option line of a command's help: "  -o, --output PACKAGE  ..." or
# "      --title TEXT  ...".
_HELP_OPTION = re.compile(r"^(?:  (-\w), |      )(--[a-z][a-z0-9-]*)")


def option_name(short, long):
    """How the tests name an option: '-o, --output', or '--title'."""
    return "%s, %s" % (short, long) if short else long


def help_options(command):
    """The options ``zerud COMMAND --help`` lists, as option_name gives them."""
    text = run_tool(command, "--help").stdout
    return {option_name(*match.groups()) for match in map(_HELP_OPTION.match, text.splitlines()) if match}


def help_commands():
    """The commands ``zerud --help`` lists, in its order."""
    lines = run_tool("--help").stdout.splitlines()
    listed = lines[lines.index("Commands:") + 1:]
    return [line.split()[0] for line in listed[:listed.index("")]]


def version_info_keys():
    """The keys ``zerud pack --version-info`` takes, as the tool names them
    when it refuses one (from its own table of the keys)."""
    run = run_tool("pack", "-o", os.devnull, "--no-target", "--version-info", "?", os.devnull)
    listed = re.search(r"with KEY one of ([A-Za-z ]+), not '\?'", run.stderr)
    assert listed, run.stderr
    return listed.group(1).split()
