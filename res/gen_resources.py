#!/usr/bin/env python3
"""Builds the stub's resources from their readable sources.

Sources (all beside this script):
  lang/*.txt        one file per language: header lines (@name, @base,
                    @langid, @error), the string table by offset and the
                    dialog texts by key, each text a JSON-style quoted string;
  dialogs.txt       the five dialog templates: layout once, texts by key,
                    the ids the code uses by name (NAME=NUMBER);
  ids.txt           the string offsets and language-neutral ids by name;
  pictures/*.txt    the progress bar pattern and the hand cursor, drawn as text;
  zerud.manifest    the application manifest.

Commands:
  host-table OUT.cpp   the string tables of all languages as a C++ table for
                       the host build, in the ANSI code page 1252, as
                       LoadStringA delivers them on a Western Windows;
  rc OUT_DIR           zerud_generated.rc (string tables and dialogs of every
                       language, bitmap, cursor, manifest) with the pattern
                       bitmap and the cursor file it names;
  ids OUT.h            resource_ids.h: every named id, for the C++ code;
  check                parse every source and report the first problem.

Only the Python standard library is used, so the build needs nothing else.
"""

import json
import os
import re
import shlex
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Control classes by their predefined atoms, so that the templates carry the
# atom rather than a class name string, as the platform's own templates do.
CLASS_ATOMS = {
    "Button": 0x0080,
    "Edit": 0x0081,
    "Static": 0x0082,
    "ListBox": 0x0083,
    "ScrollBar": 0x0084,
    "ComboBox": 0x0085,
}

# The standard 16-colour palette, in index order.
STANDARD_PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
COLOUR_NAMES = {
    "black": 0, "maroon": 1, "green": 2, "olive": 3, "navy": 4, "purple": 5,
    "teal": 6, "silver": 7, "grey": 8, "red": 9, "lime": 10, "yellow": 11,
    "blue": 12, "fuchsia": 13, "aqua": 14, "white": 15,
}


class SourceError(Exception):
    pass


# --- languages ----------------------------------------------------------------

def parse_quoted(text, where):
    try:
        value = json.loads(text)
    except ValueError as error:
        raise SourceError("%s: bad quoted text: %s" % (where, error))
    if not isinstance(value, str):
        raise SourceError("%s: expected a quoted text" % where)
    return value


def read_language(path):
    language = {"path": path, "strings": {}, "texts": {}}
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            where = "%s:%d" % (os.path.basename(path), number)
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, _, rest = line.partition(" ")
            if key.startswith("@"):
                language[key[1:]] = rest.strip()
                continue
            value = parse_quoted(rest.strip(), where)
            if key.isdigit():
                table, name = language["strings"], int(key)
            else:
                table, name = language["texts"], key
            if name in table:
                raise SourceError("%s: %s given twice" % (where, key))
            table[name] = value
    for header in ("name", "base", "langid", "error"):
        if header not in language:
            raise SourceError("%s: missing @%s" % (path, header))
    language["base"] = int(language["base"])
    language["langid"] = int(language["langid"], 0)
    return language


def read_languages():
    folder = os.path.join(HERE, "lang")
    languages = [read_language(os.path.join(folder, name))
                 for name in sorted(os.listdir(folder)) if name.endswith(".txt")]
    languages.sort(key=lambda language: language["base"])
    return languages


# --- named ids ----------------------------------------------------------------

def named_number(word, where, names):
    """NUMBER or NAME=NUMBER; a name is recorded in `names` (name -> number),
    and one name must keep one number wherever it stands."""
    name, equals, number = word.rpartition("=")
    try:
        value = int(number)
    except ValueError:
        raise SourceError("%s: bad id %s" % (where, word))
    if equals:
        if names.get(name, value) != value:
            raise SourceError("%s: %s is %d elsewhere" % (where, name, names[name]))
        names[name] = value
    return value


def read_ids():
    """ids.txt: {kind: [(name, number)]} in file order."""
    ids = {"string": [], "bitmap": [], "cursor": [], "data": []}
    with open(os.path.join(HERE, "ids.txt"), encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            words = line.split()
            if len(words) != 3 or words[0] not in ids or not words[2].isdigit():
                raise SourceError("ids.txt:%d: expected KIND NAME NUMBER" % number)
            ids[words[0]].append((words[1], int(words[2])))
    return ids


def check_string_ids(ids, languages):
    for name, offset in ids["string"]:
        for language in languages:
            if offset not in language["strings"]:
                raise SourceError("%s lacks string %d (%s)" % (language["name"], offset, name))


def neutral_id(ids, kind):
    if len(ids[kind]) != 1:
        raise SourceError("ids.txt: expected one %s" % kind)
    return ids[kind][0][1]


# --- dialogs ------------------------------------------------------------------

def read_dialogs(names=None):
    """The templates; the dialog and control names go into `names`."""
    names = {} if names is None else names
    dialogs = []
    path = os.path.join(HERE, "dialogs.txt")
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            where = "dialogs.txt:%d" % number
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            words = shlex.split(line, posix=False)
            kind = words[0]
            if kind == "dialog":
                # dialog OFFSET DIALOG|DIALOGEX X Y W H POINTS FACE TITLE [neutral]
                neutral = words[10:] == ["neutral"]
                if (len(words) != 10 and not neutral) or words[2] not in ("DIALOG", "DIALOGEX"):
                    raise SourceError("%s: bad dialog line" % where)
                dialogs.append({
                    "offset": named_number(words[1], where, names), "form": words[2],
                    "box": [int(w) for w in words[3:7]],
                    "points": int(words[7]), "face": words[8].strip('"'),
                    "title": words[9], "style": None, "controls": [],
                    "neutral": neutral})
            elif kind == "style" and dialogs:
                dialogs[-1]["style"] = words[1]
            elif kind == "control" and dialogs:
                # control TEXT ID CLASS X Y W H STYLES [hidden] [ex EXSTYLES]
                if len(words) < 9 or words[3] not in CLASS_ATOMS:
                    raise SourceError("%s: bad control line" % where)
                control = {"text": words[1], "id": named_number(words[2], where, names),
                           "class": words[3],
                           "box": [int(w) for w in words[4:8]], "style": words[8],
                           "hidden": False, "ex": None}
                extra = words[9:]
                while extra:
                    if extra[0] == "hidden":
                        control["hidden"] = True
                        extra = extra[1:]
                    elif extra[0] == "ex" and len(extra) > 1:
                        control["ex"] = extra[1]
                        extra = extra[2:]
                    else:
                        raise SourceError("%s: unknown word %s" % (where, extra[0]))
                dialogs[-1]["controls"].append(control)
            else:
                raise SourceError("%s: unknown line" % where)
    return dialogs


def dialog_text(token, language, where):
    """A control or title text: @key from the language, "literal", or - (empty)."""
    if token == "-":
        return ""
    if token.startswith("@"):
        key = token[1:]
        if key not in language["texts"]:
            raise SourceError("%s: %s lacks the text %s" % (where, language["name"], key))
        return language["texts"][key]
    return parse_quoted(token, where)


# --- pictures -----------------------------------------------------------------

def read_picture(name):
    """A text picture: 'key char colour' legend lines, then the rows."""
    legend, rows, extra = {}, [], {}
    with open(os.path.join(HERE, "pictures", name), encoding="utf-8") as source:
        for line in source:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("@"):
                key, _, value = line[1:].partition(" ")
                if key == "colour":
                    char, colour = value.split()
                    legend[char] = colour
                else:
                    extra[key] = value.strip()
                continue
            rows.append(line)
    width = len(rows[0]) if rows else 0
    for row in rows:
        if len(row) != width:
            raise SourceError("%s: rows of different widths" % name)
        for char in row:
            if char not in legend:
                raise SourceError("%s: %r is not in the legend" % (name, char))
    return legend, rows, extra


def rle4_rows(indices_by_row):
    """BI_RLE4 data: encoded runs of one colour, an end of line after each
    row and an end of bitmap after the last; rows are given top down and
    stored bottom up."""
    data = bytearray()
    for indices in reversed(indices_by_row):
        position = 0
        while position < len(indices):
            colour = indices[position]
            run = 1
            while (position + run < len(indices) and indices[position + run] == colour
                   and run < 255):
                run += 1
            data += bytes([run, colour << 4 | colour])
            position += run
        data += b"\x00\x00"
    data[-2:] = b"\x00\x01"
    return bytes(data)


def pattern_bitmap():
    legend, rows, _ = read_picture("progress_pattern.txt")
    palette_index = {char: COLOUR_NAMES[colour] for char, colour in legend.items()}
    indices = [[palette_index[char] for char in row] for row in rows]
    image = rle4_rows(indices)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in STANDARD_PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, len(rows[0]), len(rows), 1, 4,
                       2,  # BI_RLE4
                       len(image), 0, 0, 16, 0)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return header + info + palette + image


def monochrome_rows(rows, bit_of):
    """1-bit rows, bottom up, each padded to a multiple of four bytes."""
    data = bytearray()
    for row in reversed(rows):
        bits = 0
        for char in row:
            bits = bits << 1 | bit_of(char)
        width = len(row)
        padded = (width + 31) // 32 * 32
        bits <<= padded - width
        data += bits.to_bytes(padded // 8, "big")
    return bytes(data)


def hand_cursor():
    legend, rows, extra = read_picture("hand_cursor.txt")
    hot_x, hot_y = (int(v) for v in extra["hotspot"].split())
    # AND mask 1 keeps the screen; XOR then sets white where the mask is 0.
    and_mask = monochrome_rows(rows, lambda char: legend[char] == "transparent")
    xor_mask = monochrome_rows(rows, lambda char: legend[char] == "white")
    width, height = len(rows[0]), len(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 1, 0,
                       len(xor_mask) + len(and_mask), 0, 0, 2, 0)
    palette = struct.pack("<BBBBBBBB", 0, 0, 0, 0, 255, 255, 255, 0)
    image = info + palette + xor_mask + and_mask
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", width, height, 2, 0, hot_x, hot_y, len(image), 6 + 16)
    return directory + entry + image


# --- outputs ------------------------------------------------------------------

def c_string(text):
    """A C string literal of the text in code page 1252, escaped by octal
    so that no escape runs into a following digit."""
    out = []
    for byte in text.encode("cp1252"):
        char = chr(byte)
        if char in '"\\':
            out.append("\\" + char)
        elif 32 <= byte < 127:
            out.append(char)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def rc_string(text):
    """A wide string literal for windres: quotes doubled, everything beyond
    ASCII written as a UTF-16 escape, so the .rc itself stays ASCII."""
    out = []
    for char in text:
        if char == '"':
            out.append('""')
        elif char == "\\":
            out.append("\\\\")
        elif char == "\n":
            out.append("\\n")
        elif 32 <= ord(char) < 127:
            out.append(char)
        else:
            out.append("\\x%04x" % ord(char))
    return 'L"' + "".join(out) + '"'


def write_host_table(languages, path):
    lines = ["// Generated by res/gen_resources.py from res/lang/*.txt; do not edit.",
             '#include "ui/host_strings.h"', "",
             "const HostString HostStrings[] = {"]
    for language in languages:
        lines.append("    // %s" % language["name"])
        for offset in sorted(language["strings"]):
            text = language["strings"][offset]
            lines.append("    {%d, %s}," % (language["base"] + offset, c_string(text)))
    lines += ["};", "",
              "const uint32_t HostStringCount = sizeof HostStrings / sizeof HostStrings[0];", ""]
    write_if_changed(path, "\n".join(lines))


def rc_dialog(dialog, language):
    where = "dialog %d" % dialog["offset"]
    x, y, w, h = dialog["box"]
    base = 0 if dialog["neutral"] else language["base"]
    lines = ["%d %s %d, %d, %d, %d" % (base + dialog["offset"], dialog["form"],
                                       x, y, w, h),
             "STYLE %s" % dialog["style"].replace("|", " | "),
             "CAPTION %s" % rc_string(dialog_text(dialog["title"], language, where)),
             'FONT %d, "%s"' % (dialog["points"], dialog["face"]),
             "BEGIN"]
    for control in dialog["controls"]:
        text = rc_string(dialog_text(control["text"], language, where))
        style = control["style"].replace("|", " | ")
        if control["hidden"]:
            style += " | NOT WS_VISIBLE"
        cx, cy, cw, ch = control["box"]
        line = "  CONTROL %s, %d, 0x%04x /* %s */, %s, %d, %d, %d, %d" % (
            text, control["id"], CLASS_ATOMS[control["class"]], control["class"], style,
            cx, cy, cw, ch)
        if control["ex"]:
            line += ", %s" % control["ex"].replace("|", " | ")
        lines.append(line)
    lines.append("END")
    return lines


def compact_manifest():
    """The manifest without its comments and the blanks between elements:
    the same XML for Windows, in fewer bytes of the stub."""
    with open(os.path.join(HERE, "zerud.manifest"), encoding="utf-8") as source:
        text = source.read()
    text = re.sub(r"<!--.*?-->", "", text, flags=re.S)
    return re.sub(r">\s+<", "><", text).strip().encode("utf-8") + b"\n"


def rc_path(path):
    return '"%s"' % path.replace("\\", "/")


def write_ids(ids, names, path):
    def enum(title, ctype, pairs):
        lines = ["// %s" % title, "enum : %s {" % ctype]
        lines += ["  %s = %d," % pair for pair in pairs]
        return lines + ["};", ""]
    lines = ["// Generated by res/gen_resources.py from res/ids.txt and res/dialogs.txt;",
             "// do not edit.", "#pragma once", "", "#include <stdint.h>", ""]
    by_number = lambda pair: (pair[1], pair[0])
    dialog_names = sorted(((n, v) for n, v in names.items() if n.startswith("Dlg")), key=by_number)
    control_names = sorted(((n, v) for n, v in names.items() if not n.startswith("Dlg")), key=by_number)
    lines += enum("String offsets (plus LanguageBase).", "uint32_t", ids["string"])
    lines += enum("Dialog template offsets (plus LanguageBase).", "uint32_t", dialog_names)
    lines += enum("Control ids of the dialog templates.", "int", control_names)
    lines += enum("Language-neutral resources.", "uint32_t", ids["bitmap"] + ids["cursor"] + ids["data"])
    write_if_changed(path, "\n".join(lines))


def write_rc(languages, dialogs, ids, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    bitmap_path = os.path.join(out_dir, "progress_pattern.bmp")
    cursor_path = os.path.join(out_dir, "hand.cur")
    manifest_path = os.path.join(out_dir, "zerud.manifest")
    write_if_changed(bitmap_path, pattern_bitmap())
    write_if_changed(manifest_path, compact_manifest())
    write_if_changed(cursor_path, hand_cursor())
    lines = ["// Generated by res/gen_resources.py; do not edit.", ""]
    for language in languages:
        langid = language["langid"]
        lines += ["// %s" % language["name"],
                  "LANGUAGE 0x%02x, 0x%02x" % (langid & 0x3FF, langid >> 10),
                  "STRINGTABLE", "BEGIN"]
        for offset in sorted(language["strings"]):
            lines.append("  %d, %s" % (language["base"] + offset,
                                       rc_string(language["strings"][offset])))
        lines.append("END")
        lines.append("")
        for dialog in dialogs:
            if not dialog["neutral"]:
                lines += rc_dialog(dialog, language)
                lines.append("")
    lines += ["// Language-neutral resources.",
              "LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL"]
    # A neutral dialog is stored once; its code sets the chosen language's
    # texts when it opens.
    for dialog in dialogs:
        if dialog["neutral"]:
            lines += rc_dialog(dialog, languages[0])
    lines += [
              "%d BITMAP %s" % (neutral_id(ids, "bitmap"), rc_path(bitmap_path)),
              "%d CURSOR %s" % (neutral_id(ids, "cursor"), rc_path(cursor_path)),
              "1 24 /* RT_MANIFEST */ %s" % rc_path(manifest_path),
              ""]
    write_if_changed(os.path.join(out_dir, "zerud_generated.rc"), "\n".join(lines))


def write_if_changed(path, content):
    data = content.encode("ascii") if isinstance(content, str) else content
    try:
        with open(path, "rb") as existing:
            if existing.read() == data:
                return
    except OSError:
        pass
    with open(path, "wb") as out:
        out.write(data)


def main(argv):
    try:
        languages = read_languages()
        ids = read_ids()
        check_string_ids(ids, languages)
        names = {}
        dialogs = read_dialogs(names)
        if len(argv) == 3 and argv[1] == "host-table":
            write_host_table(languages, argv[2])
        elif len(argv) == 3 and argv[1] == "rc":
            write_rc(languages, dialogs, ids, argv[2])
        elif len(argv) == 3 and argv[1] == "ids":
            write_ids(ids, names, argv[2])
        elif len(argv) == 2 and argv[1] == "check":
            for language in languages:
                for dialog in dialogs:
                    rc_dialog(dialog, language)
            pattern_bitmap()
            hand_cursor()
        else:
            sys.stderr.write("usage: gen_resources.py host-table OUT.cpp | rc OUT_DIR | ids OUT.h | check\n")
            return 2
    except SourceError as error:
        sys.stderr.write("gen_resources.py: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
