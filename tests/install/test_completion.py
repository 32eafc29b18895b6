"""The installed bash completion: the commands, each command's options as
its --help lists them, the values of --level, --dir, --execution-level and
--version-info (each one zerud pack takes), directories after -C, icons
after --icon, files elsewhere.

Each case runs the completion function in bash as bash would call it, with
the words of the line so far (bash splits "--level=m" into "--level", "=",
"m") and the cursor on the last one."""

import os
import shutil
import subprocess
import tempfile
import unittest

import installed

# Sources the completion and calls it; compopt only works inside a real
# completion, so it is stubbed out.
_CALL = r'''
compopt() { :; }
source "$1"
shift
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
_zerud
printf '%s\n' "${COMPREPLY[@]}"
'''

COMMANDS = {"pack", "list", "test", "extract"}


def option_values():
    """The words each option's value is one of: every key of --version-info
    as the installed tool itself names them."""
    return {
        "--level": {"default", "max"},
        "--method": {"lzma", "implode", "store"},
        "--dir": {"TEMP"},
        "--execution-level": {"asInvoker", "highestAvailable", "requireAdministrator"},
        "--version-info": {key + "=" for key in installed.version_info_keys()},
    }


class Completion(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zerud-completion-")
        self.addCleanup(shutil.rmtree, self.work, True)
        for directory in ("dist", "dist/bin", "icons"):
            os.makedirs(os.path.join(self.work, directory))
        for name in ("app.ico", "setup.exe", "notes.txt", "icons/small.ICO"):
            with open(os.path.join(self.work, name), "wb") as f:
                f.write(b"x")

    def complete(self, *words, tool="zerud", home=None):
        """The completions of the last word of `tool words...`, in the work
        directory, with the installed zerud first on PATH."""
        env = dict(os.environ, PATH=os.path.dirname(installed.path(installed.TOOL)) + os.pathsep + os.environ["PATH"])
        if home:
            env["HOME"] = home
        run = subprocess.run(["bash", "-c", _CALL, "bash", installed.path(installed.COMPLETION), tool] + list(words),
                             cwd=self.work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             timeout=60)
        self.assertEqual(run.stderr, "")
        return {line for line in run.stdout.splitlines() if line}

    def test_commands(self):
        cases = [
            (("",), COMMANDS | {"help"}),
            (("e",), {"extract"}),
            (("-",), {"--help", "--version"}),
            (("help", ""), COMMANDS),
            (("help", "l"), {"list"}),
        ]
        for words, expected in cases:
            with self.subTest(words):
                self.assertEqual(self.complete(*words), expected)

    def test_each_commands_options_as_its_help_lists_them(self):
        for command in installed.help_commands():
            with self.subTest(command):
                expected = {name.split(", ")[-1] for name in installed.help_options(command)}
                self.assertIn("--help", expected)  # the help was read
                self.assertEqual(self.complete(command, "--"), expected)
                self.assertEqual(self.complete(command, "--he"), {"--help"})

    def test_the_tool_as_typed(self):
        home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(home, "bin"))
        os.symlink(installed.path(installed.TOOL), os.path.join(home, "bin", "tool"))
        cases = [
            (installed.path(installed.TOOL), None),
            ("~/bin/tool", home),
            ("home/bin/tool", None),
        ]
        for tool, home in cases:
            with self.subTest(tool):
                self.assertEqual(self.complete("extract", "--he", tool=tool, home=home), {"--help"})

    def test_the_values_of_an_option(self):
        for option, values in option_values().items():
            with self.subTest(option):
                self.assertEqual(self.complete("pack", option, ""), values)
                self.assertEqual(self.complete("pack", "-v", option, "=", ""), values)
                first = sorted(values)[0]
                self.assertEqual(self.complete("pack", option, "=", first[:3]),
                                 {value for value in values if value.startswith(first[:3])})

    def test_zerud_pack_takes_every_value_offered(self):
        for option, values in option_values().items():
            for value in sorted(values):
                given = value + "1.2.3.4" if value.endswith("=") else value
                with self.subTest(option=option, value=given):
                    run = installed.run_tool("pack", "-q", "-o", "out.exe", "--no-target", option, given, "notes.txt",
                                             cwd=self.work)
                    self.assertEqual(run.returncode, 0, run.stderr)

    def test_paths(self):
        cases = [
            (("extract", "setup.exe", "-C", ""), {"dist", "icons"}),
            (("extract", "setup.exe", "--directory", "d"), {"dist"}),
            (("extract", "setup.exe", "--directory", "dist/"), {"dist/bin"}),
            (("pack", "--icon", ""), {"app.ico", "dist", "icons"}),
            (("pack", "--icon", "icons/"), {"icons/small.ICO"}),
            (("pack", "-o", "s"), {"setup.exe"}),
            (("list", ""), {"app.ico", "dist", "icons", "notes.txt", "setup.exe"}),
            (("pack", "--store", "n"), {"notes.txt"}),
        ]
        for words, expected in cases:
            with self.subTest(words):
                self.assertEqual(self.complete(*words), expected)


if __name__ == "__main__":
    unittest.main()
