"""Runs a batch of the e2e modules (``test_*.py`` or ``smoke32_*.py``) in
one Wine environment, and each test that fails once more on its own.

Whole Windows programs under Wine on a loaded machine, with the i386
loader perhaps emulated, are now and then slower than any sensible
timeout: a test that fails, then passes when run again alone, is reported
as unsteady by name, and the batch still passes; a test that fails twice
fails the batch. Usage::

    python3 run_batch.py PATTERN
"""

import sys
import unittest

import winenv  # noqa: F401  (enters the Wine environment first)

HERE = __file__.rpartition("/")[0] or "."


def failed_ids(result):
    # A sub-test's failure names its test, which runs again whole.
    failed = [test for test, _ in result.failures + result.errors] + list(result.unexpectedSuccesses)
    return sorted({getattr(test, "test_case", test).id() for test in failed})


def run(suite):
    return unittest.TextTestRunner(verbosity=2).run(suite)


def main(pattern):
    first = run(unittest.defaultTestLoader.discover(HERE, pattern=pattern))
    if first.wasSuccessful():
        return 0
    again = failed_ids(first)
    print("\n== running again alone, after a failure: %s" % ", ".join(again), flush=True)
    second = run(unittest.defaultTestLoader.loadTestsFromNames(again))
    if not second.wasSuccessful():
        return 1
    print("\n== unsteady (failed, then passed alone): %s" % ", ".join(again), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
