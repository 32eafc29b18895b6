"""The headers of a Windows program (PE): the one reader of them for the
scripts and the tests. :func:`machine` tells which processor a program is
built for, and so which Wine loader starts it; :func:`imported_dlls` which
libraries its import table names, :func:`imports` which functions of each.

As a program, ``python3 tests/e2e/pe.py PROGRAM`` prints the machine's name
(``i386`` or ``x86_64``): that is how scripts/wine-env picks a loader. It
exits with status 1 for a file that is not a Windows program of either."""

import struct
import sys

I386 = 0x14C
AMD64 = 0x8664
MACHINE_NAMES = {I386: "i386", AMD64: "x86_64"}

_PE32_MAGIC = 0x10B
_IMPORT_DIRECTORY = 1
_RESOURCE_DIRECTORY = 2
_SECTION_HEADER_SIZE = 40
_IMPORT_DESCRIPTOR_SIZE = 20


class Image:
    """A program's bytes with its file header, optional header and section
    table read once. ``machine``: the file header's machine field."""

    def __init__(self, data, name="program"):
        self.data = data
        self.name = name
        if data[:2] != b"MZ" or len(data) < 64:
            raise ValueError("%s is not a Windows program" % name)
        signature = struct.unpack_from("<I", data, 0x3C)[0]
        if data[signature:signature + 4] != b"PE\0\0":
            raise ValueError("%s is not a Windows program" % name)
        self.machine, section_count = struct.unpack_from("<HH", data, signature + 4)
        optional_size = struct.unpack_from("<H", data, signature + 20)[0]
        self._optional = signature + 24
        self._sections = [struct.unpack_from("<8xIIII", data, self._optional + optional_size +
                                             _SECTION_HEADER_SIZE * i)
                          for i in range(section_count)]

    def directory(self, index):
        """(rva, size) of a data directory of the optional header."""
        magic = struct.unpack_from("<H", self.data, self._optional)[0]
        # The directories follow the fixed fields: 96 bytes in PE32, 112 in PE32+.
        first = self._optional + (96 if magic == _PE32_MAGIC else 112)
        return struct.unpack_from("<II", self.data, first + 8 * index)

    def file_offset(self, rva):
        """Where the byte at a relative virtual address lies in the file."""
        for virtual_size, address, raw_size, raw in self._sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError("%s: RVA 0x%x outside every section" % (self.name, rva))

    def text_at(self, rva):
        start = self.file_offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        """The names of the libraries of the import table, upper-cased, in order."""
        return list(self.imports())

    def imports(self):
        """The import table: library name (upper-cased) -> the names of the
        functions taken from it, in order; a function taken by ordinal is
        named '#<ordinal>'."""
        import_rva, _ = self.directory(_IMPORT_DIRECTORY)
        pe32 = struct.unpack_from("<H", self.data, self._optional)[0] == _PE32_MAGIC
        thunk_format, ordinal_flag = ("<I", 1 << 31) if pe32 else ("<Q", 1 << 63)
        imports = {}
        descriptor = self.file_offset(import_rva)
        while True:
            lookup_rva, name_rva, address_rva = struct.unpack_from("<I8xII", self.data, descriptor)
            if name_rva == 0:
                return imports
            functions = imports.setdefault(self.text_at(name_rva).upper(), [])
            thunk = self.file_offset(lookup_rva or address_rva)
            while True:
                entry = struct.unpack_from(thunk_format, self.data, thunk)[0]
                if entry == 0:
                    break
                # A name's entry points at a 16-bit hint, then the name.
                functions.append("#%d" % (entry & 0xFFFF) if entry & ordinal_flag else
                                 self.text_at((entry & 0x7FFFFFFF) + 2))
                thunk += struct.calcsize(thunk_format)
            descriptor += _IMPORT_DESCRIPTOR_SIZE


    def headers_size(self):
        """SizeOfHeaders: where the first section's data may begin."""
        return struct.unpack_from("<I", self.data, self._optional + 60)[0]

    def checksum_offset(self):
        """Where the optional header's CheckSum field lies in the file."""
        return self._optional + 64

    def stored_checksum(self):
        return struct.unpack_from("<I", self.data, self.checksum_offset())[0]

    def resource_offset(self):
        """The file offset of the resource section (where the packer's edits
        begin)."""
        return self.file_offset(self.directory(_RESOURCE_DIRECTORY)[0])


def checksum(data, checksum_offset):
    """The image checksum of a whole file as Windows' CheckSumMappedFile and
    pefile compute it: 32-bit little-endian words (the last one padded with
    zeros) added with their carries, the CheckSum word skipped, folded to 16
    bits, plus the file's length."""
    total = 0
    padded = data + bytes(-len(data) % 4)
    for at in range(0, len(padded), 4):
        if at == checksum_offset:
            continue
        total += struct.unpack_from("<I", padded, at)[0]
        total = (total & 0xFFFFFFFF) + (total >> 32)
    total = (total & 0xFFFF) + (total >> 16)
    total = (total + (total >> 16)) & 0xFFFF
    return total + len(data)


def read(path):
    """The :class:`Image` of a program file."""
    with open(path, "rb") as f:
        return Image(f.read(), path)


def machine(path):
    """The machine field of a program's file header: I386 or AMD64 (or
    another processor's number)."""
    return read(path).machine


def imported_dlls(path):
    """The libraries a program imports, upper-cased."""
    return read(path).imported_dlls()


def imports(path):
    """The functions a program imports, by library (see Image.imports)."""
    return read(path).imports()


def main(args):
    if len(args) != 1:
        sys.stderr.write("usage: pe.py PROGRAM\n")
        return 2
    try:
        name = MACHINE_NAMES.get(machine(args[0]))
    except (OSError, ValueError, struct.error) as e:
        sys.stderr.write("pe.py: %s\n" % e)
        return 1
    if name is None:
        sys.stderr.write("pe.py: %s is for neither i386 nor x86_64\n" % args[0])
        return 1
    print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
