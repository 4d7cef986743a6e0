#!/usr/bin/env python3
"""Writes the finished translations of Qt .ts files as a C++ table for mizuru-arc.

usage: make_message_table.py OUTPUT.cpp FILE.ts...

The language is the .ts file's own (its TS element's language attribute, "ja_JP" gives "ja").
Unfinished, vanished and obsolete translations are left out, as lrelease leaves them out of a
.qm file, so that mizuru-arc and the window show the same texts. Plural forms are not used by
the messages mizuru-arc prints and are left out.
"""
import sys
import xml.etree.ElementTree as ElementTree


def c_string(text):
    out = ['"']
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char in '"\\':
            out.append("\\" + char)
        elif 0x20 <= byte < 0x7F:
            out.append(char)
        else:
            # Octal escapes take at most three digits, so a digit after one cannot join it.
            out.append("\\%03o" % byte)
    out.append('"')
    return "".join(out)


def entries(path):
    root = ElementTree.parse(path).getroot()
    language = (root.get("language") or "").split("_")[0]
    if not language:
        sys.exit(f"{path}: the TS element names no language")
    for context in root.iter("context"):
        name = context.findtext("name") or ""
        for message in context.iter("message"):
            if message.get("numerus") == "yes":
                continue
            translation = message.find("translation")
            if translation is None or translation.get("type") in ("unfinished", "vanished", "obsolete"):
                continue
            text = translation.text or ""
            if text:
                yield language, name, message.findtext("source") or "", text


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rows = []
    for path in sys.argv[2:]:
        rows.extend(entries(path))
    lines = [
        "// Written by translations/make_message_table.py from the .ts files; do not edit.",
        '#include "translations/MessageTable.h"',
        "",
        "namespace mizuru::catalogue {",
        "namespace {",
        "const TTableEntry entries[] = {",
    ]
    for language, context, source, translation in rows:
        lines.append("    {%s, %s, %s, %s}," % tuple(map(c_string, (language, context, source, translation))))
    if not rows:
        lines.append('    {"", "", "", ""},')
    lines += [
        "};",
        "}  // namespace",
        "",
        "std::span<const TTableEntry> TranslationTable() {",
        "    return std::span<const TTableEntry>(entries, %d);" % len(rows),
        "}",
        "",
        "}  // namespace mizuru::catalogue",
        "",
    ]
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
