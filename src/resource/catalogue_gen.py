#!/usr/bin/env python3
"""Compiles the text, template and error catalogues (data/*.tsv) into C++ tables.

Usage: catalogue_gen.py STRINGS.tsv TEMPLATES.tsv ERRORS.tsv OUTPUT.cpp

Every row is checked; a bad row stops the build with its file and line, so a
slip in the data never reaches the program as a shifted ordinal or a lost text.
"""
import os
import sys

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
C_ESCAPES = {"\n": "\\n", "\t": "\\t", "\r": "\\r"}


class DataError(Exception):
    pass


def read_rows(path, columns):
    """Yields (line number, fields) for every data line of a tab-separated file."""
    with open(path, encoding="utf-8", newline="") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.endswith("\r"):
                raise DataError(f"{path}:{number}: carriage return at the end of the line")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != columns:
                raise DataError(f"{path}:{number}: {len(fields)} columns, {columns} expected")
            yield number, fields


def where(path, number):
    return f"{os.path.basename(path)}:{number}"


def parse_int(field, path, number, what):
    try:
        return int(field, 10)
    except ValueError:
        raise DataError(f"{where(path, number)}: {what} {field!r} is not a number") from None


def parse_text(field, path, number, nullable):
    """A quoted text with its escapes resolved, or None for '-'."""
    if field == "-" and nullable:
        return None
    if len(field) < 2 or field[0] != '"' or field[-1] != '"':
        raise DataError(f"{where(path, number)}: text must stand between double quotes: {field[:40]!r}")
    raw = field[1:-1]
    out = []
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == "\\":
            if i + 1 >= len(raw) or raw[i + 1] not in ESCAPES:
                raise DataError(f"{where(path, number)}: unknown escape at column {i + 2}")
            out.append(ESCAPES[raw[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def c_literal(text):
    """A C++ string literal whose bytes are exactly the UTF-8 bytes of the text."""
    if text is None:
        return "nullptr"
    parts = []
    for b in text.encode("utf-8"):
        ch = chr(b)
        if ch in C_ESCAPES:
            parts.append(C_ESCAPES[ch])
        elif ch == '"' or ch == "\\":
            parts.append("\\" + ch)
        elif 0x20 <= b < 0x7F and ch != "?":
            parts.append(ch)
        else:
            # Octal escapes are never longer than three digits, so a following
            # digit cannot be swallowed as a hexadecimal escape would be.
            parts.append(f"\\{b:03o}")
    return '"' + "".join(parts) + '"'


def load_strings(path):
    rows = []
    seen_groups = set()
    previous = 0
    ordinal = 0
    for number, (group_f, ordinal_f, text_f) in read_rows(path, 3):
        group = parse_int(group_f, path, number, "group")
        if not -32768 <= group <= 32767:
            raise DataError(f"{where(path, number)}: group {group} does not fit a 16-bit look-up")
        if group != previous:
            if group in seen_groups:
                raise DataError(f"{where(path, number)}: group {group} appears in two separate runs")
            seen_groups.add(group)
            ordinal = 1
        else:
            ordinal += 1
        previous = group
        given = parse_int(ordinal_f, path, number, "ordinal")
        if given != ordinal:
            raise DataError(f"{where(path, number)}: ordinal {given} stands at position {ordinal} of group {group}")
        rows.append((group, ordinal, parse_text(text_f, path, number, nullable=True)))
    if not rows:
        raise DataError(f"{path}: no rows")
    return rows


def four_char_code(field, path, number):
    if len(field) != 4 or not field.isascii():
        raise DataError(f"{where(path, number)}: type {field!r} is not a four-character code")
    return int.from_bytes(field.encode("ascii"), "big")


def load_templates(path):
    rows = []
    keys = set()
    for number, (type_f, id_f, text_f) in read_rows(path, 3):
        kind = four_char_code(type_f, path, number)
        identifier = parse_int(id_f, path, number, "identifier")
        if not -32768 <= identifier <= 32767:
            raise DataError(f"{where(path, number)}: identifier {identifier} does not fit a 16-bit look-up")
        if (kind, identifier) in keys:
            raise DataError(f"{where(path, number)}: template {type_f} {identifier} given twice")
        keys.add((kind, identifier))
        rows.append((kind, type_f, identifier, parse_text(text_f, path, number, nullable=False)))
    return rows


def load_errors(path):
    rows = []
    previous = 0
    for number, fields in read_rows(path, 8):
        code, error_class, group, subclass = (
            parse_int(f, path, number, name)
            for f, name in zip(fields[:4], ("code", "class", "group", "subclass")))
        if code >= 0:
            raise DataError(f"{where(path, number)}: error code {code} is not negative")
        if code >= previous:
            # Look-ups search by halves and rely on this order.
            raise DataError(f"{where(path, number)}: error code {code} is out of order or repeated")
        previous = code
        texts = [parse_text(f, path, number, nullable=False) for f in fields[4:]]
        if not texts[1]:
            raise DataError(f"{where(path, number)}: error {code} has no first message")
        if not texts[2]:
            raise DataError(f"{where(path, number)}: error {code} needs a blank for a missing second message")
        rows.append((code, error_class, group, subclass, *texts))
    return rows


def generate(strings, templates, errors):
    out = [
        "// Generated from src/resource/data/*.tsv by src/resource/catalogue_gen.py. Do not edit.",
        '#include "resource/catalogue_tables.h"',
        "",
        "namespace quorvel {",
        "",
        "StringResource g_StringResources[] = {",
    ]
    for group, ordinal, text in strings:
        out.append(f"  {{{group}, {ordinal}, {c_literal(text)}}},")
    out += [
        "};",
        f"const int g_StringResourceCount = {len(strings)};",
        "",
        "const TypedStringResource g_TypedStringResources[] = {",
    ]
    for kind, name, identifier, text in templates:
        out.append(f"  {{0x{kind:08X}u /* {name} */, {identifier}, {c_literal(text)}}},")
    out += [
        "};",
        f"const int g_TypedStringResourceCount = {len(templates)};",
        "",
        "const ErrorCatalogueEntry g_ErrorCatalogue[] = {",
    ]
    for code, error_class, group, subclass, detail, first, second, help_text in errors:
        out.append(f"  {{{code}, {error_class}, {group}, {subclass},")
        out.append(f"   {c_literal(detail)},")
        out.append(f"   {c_literal(first)},")
        out.append(f"   {c_literal(second)},")
        out.append(f"   {c_literal(help_text)}}},")
    out += [
        "};",
        f"const int g_ErrorCatalogueCount = {len(errors)};",
        "",
        "}  // namespace quorvel",
        "",
    ]
    return "\n".join(out)


def main(argv):
    if len(argv) != 5:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    strings_path, templates_path, errors_path, output = argv[1:]
    try:
        code = generate(load_strings(strings_path), load_templates(templates_path),
                        load_errors(errors_path))
    except (DataError, OSError, UnicodeDecodeError) as e:
        print(f"catalogue_gen: {e}", file=sys.stderr)
        return 1
    # Written beside the target and renamed, so an interrupted build leaves no half table.
    temp = output + ".tmp"
    with open(temp, "w", encoding="utf-8", newline="\n") as f:
        f.write(code)
    os.replace(temp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
