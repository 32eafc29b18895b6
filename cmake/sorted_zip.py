"""Writes a zip again with its entries in name order and each entry dated
at SOURCE_DATE_EPOCH, keeping names, contents and Unix modes: the zip CPack
makes lists its files in the order the file system gives them, which can
differ from one machine to the next (cmake/reproducible_package.cmake).

    python3 sorted_zip.py ARCHIVE.zip"""

import os
import sys
import time
import zipfile


def main(path):
    stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
    stamp = max(stamp, (1980, 1, 1, 0, 0, 0))  # the earliest a zip can hold
    with zipfile.ZipFile(path) as source:
        entries = [(info, source.read(info)) for info in source.infolist()]
    entries.sort(key=lambda entry: entry[0].filename)
    temporary = path + ".sorted"
    with zipfile.ZipFile(temporary, "w") as target:
        for info, data in entries:
            entry = zipfile.ZipInfo(info.filename, date_time=stamp)
            entry.create_system = 3  # Unix, so that the modes below count
            entry.external_attr = info.external_attr
            entry.compress_type = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
            target.writestr(entry, data, compresslevel=9)
    os.replace(temporary, path)


if __name__ == "__main__":
    main(sys.argv[1])
