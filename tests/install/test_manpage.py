"""The manual page (docs/zerud.1.in, installed as man1/zerud.1.gz) against
the tool's own help: the same commands, and under each command the options
its --help lists. A command's section (.SS) lists its own options, the
COMMON OPTIONS section those every command takes."""

import gzip
import re
import unittest

import installed

# The option a .TP tag names: "-o, --output PACKAGE" or "--title TEXT", once
# the tag's font changes and escapes are taken out.
_TAG_OPTION = re.compile(r"^(?:(-\w), )?(--[a-z][a-z0-9-]*)")
COMMON = "COMMON OPTIONS"


def plain(roff):
    """A line of roff as text: no font changes, '\\-' as '-'."""
    return re.sub(r"\\f[BIRP]", "", roff).replace("\\-", "-").replace("\\e", "\\").strip('"')


def manual_options(text):
    """Section -> the options its .TP tags name: a command's name for each
    '.SS "zerud COMMAND ..."', COMMON for the COMMON OPTIONS section."""
    sections, current = {}, None
    lines = text.splitlines()
    for number, line in enumerate(lines):
        if line.startswith(".SS "):
            current = plain(line[4:]).split()[1]
            sections[current] = set()
        elif line.startswith(".SH "):
            current = COMMON if plain(line[4:]) == COMMON else None
            if current:
                sections[current] = set()
        elif line == ".TP" and current is not None:
            match = _TAG_OPTION.match(plain(lines[number + 1]))
            if match:
                sections[current].add(installed.option_name(*match.groups()))
    return sections


def differences(command, in_help, in_manual):
    """The lines that say which options one side lacks."""
    lines = []
    for side, missing in (("zerud.1", in_help - in_manual), ("'zerud %s --help'" % command, in_manual - in_help)):
        if missing:
            lines.append("zerud %s: missing from %s: %s" % (command, side, "; ".join(sorted(missing))))
    return lines


class ManualPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with gzip.open(installed.path(installed.MANUAL), "rt") as f:
            cls.sections = manual_options(f.read())

    def test_documents_the_commands_the_help_lists(self):
        commands = set(installed.help_commands())
        self.assertIn("pack", commands)  # the help was read
        self.assertEqual(set(self.sections) - {COMMON}, commands)

    def test_documents_each_option_of_each_command(self):
        common = self.sections.get(COMMON, set())
        self.assertEqual(common, {"-q, --quiet", "-h, --help"})
        problems = []
        for command in installed.help_commands():
            documented = self.sections.get(command, set()) | common
            problems += differences(command, installed.help_options(command), documented)
        if problems:
            self.fail("zerud.1 and --help differ:\n" + "\n".join(problems))


if __name__ == "__main__":
    unittest.main()
