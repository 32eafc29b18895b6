#!/usr/bin/env python3
"""Prints the size of a stub program and of each of its sections, and fails
when the program is larger than its budget.

usage: stub_size.py PROGRAM [--max-total BYTES] [--max-outside-resources BYTES]

"Outside resources" is the whole file less the file space of its resource
section (.rsrc): the code, data, imports and headers.
"""

import argparse
import os
import struct
import sys


def sections(data):
    """(name, file bytes) of each section of a PE file, in file order."""
    if data[:2] != b"MZ":
        raise ValueError("not a Windows program")
    pe = struct.unpack_from("<I", data, 60)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    result = []
    for i in range(count):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        raw_size, = struct.unpack_from("<I", data, entry + 16)
        result.append((name, raw_size))
    return result


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--max-total", type=int)
    parser.add_argument("--max-outside-resources", type=int)
    args = parser.parse_args(argv[1:])
    with open(args.program, "rb") as f:
        data = f.read()
    parts = sections(data)
    total = len(data)
    outside = total - sum(size for name, size in parts if name == ".rsrc")
    name = os.path.basename(args.program)
    print("%s: %d bytes, %d outside resources (%s)"
          % (name, total, outside, ", ".join("%s %d" % part for part in parts if part[1])))
    failed = False
    for what, size, limit in (("the whole file", total, args.max_total),
                              ("what lies outside resources", outside, args.max_outside_resources)):
        if limit is not None and size > limit:
            sys.stderr.write("%s: %s takes %d bytes, over its limit of %d\n" % (name, what, size, limit))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
