#!/usr/bin/python3
"""Generates src/base/unicode_tables.{h,cpp} from the Unicode Character Database.

Run with Debian's python (/usr/bin/python3); the UCD files come from the unicode-data
package. The output depends only on the UCD files, so runs are reproducible.

    /usr/bin/python3 tools/gen_unicode_tables.py            # rewrite the tables
    /usr/bin/python3 tools/gen_unicode_tables.py --check    # fail if they are stale
"""

import argparse
import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF
ESCAPED_CATEGORIES = ("Cc", "Cf", "Zl", "Zp", "Zs", "Co", "Cs", "Cn")
LINE_LIMIT = 100


def fail(message):
    sys.exit("gen_unicode_tables: " + message)


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def ucd_version(path):
    # The first line reads like "# PropList-15.0.0.txt".
    first = read_lines(path)[0]
    match = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    if not match:
        fail("no version in the first line of " + path)
    return match.group(1)


def parse_code_points(field):
    if ".." in field:
        first, last = field.split("..")
        return int(first, 16), int(last, 16)
    value = int(field, 16)
    return value, value


def property_set(path, name):
    """Code points listed for one binary property in a PropList-style file."""
    points = set()
    for line in read_lines(path):
        data = line.split("#", 1)[0].strip()
        if not data:
            continue
        fields = [f.strip() for f in data.split(";")]
        if fields[1] == name:
            first, last = parse_code_points(fields[0])
            points.update(range(first, last + 1))
    if not points:
        fail("property %s not found in %s" % (name, path))
    return points


def categories_from_unicode_data(path):
    """General category of every code point; gaps are Cn."""
    categories = ["Cn"] * (MAX_CODE_POINT + 1)
    range_start = None
    for line in read_lines(path):
        if not line:
            continue
        fields = line.split(";")
        code, name, category = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            range_start = code
            continue
        if name.endswith(", Last>"):
            if range_start is None:
                fail("range end without start at %04X" % code)
            for cp in range(range_start, code + 1):
                categories[cp] = category
            range_start = None
            continue
        categories[code] = category
    return categories


def categories_from_derived(path):
    categories = [None] * (MAX_CODE_POINT + 1)
    for line in read_lines(path):
        data = line.split("#", 1)[0].strip()
        if not data:
            continue
        fields = [f.strip() for f in data.split(";")]
        first, last = parse_code_points(fields[0])
        for cp in range(first, last + 1):
            categories[cp] = fields[1]
    return categories


def find_derived_general_category(ucd_dir):
    for relative in ("DerivedGeneralCategory.txt", "extracted/DerivedGeneralCategory.txt"):
        path = os.path.join(ucd_dir, relative)
        if os.path.exists(path):
            return path
    return None


def to_ranges(points):
    ranges = []
    for cp in sorted(points):
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return [tuple(r) for r in ranges]


def format_table(name, ranges):
    items = ["{0x%04X, 0x%04X}," % r for r in ranges]
    lines = []
    current = "   "
    for item in items:
        if len(current) + 1 + len(item) > LINE_LIMIT:
            lines.append(current)
            current = "   "
        current += " " + item
    lines.append(current)
    body = "\n".join(lines)
    return "const std::array<CodePointRange, %d> %s = {{\n%s\n}};\n" % (len(ranges), name, body)


def generate(ucd_dir):
    unicode_data = os.path.join(ucd_dir, "UnicodeData.txt")
    prop_list = os.path.join(ucd_dir, "PropList.txt")
    core_properties = os.path.join(ucd_dir, "DerivedCoreProperties.txt")

    categories = categories_from_unicode_data(unicode_data)
    derived = find_derived_general_category(ucd_dir)
    if derived:
        # Two independent sources must agree, or the parse above is wrong.
        other = categories_from_derived(derived)
        for cp in range(MAX_CODE_POINT + 1):
            if (other[cp] or "Cn") != categories[cp]:
                fail("general category of U+%04X differs: %s vs %s"
                     % (cp, categories[cp], other[cp]))

    versions = {ucd_version(prop_list), ucd_version(core_properties)}
    if derived:
        versions.add(ucd_version(derived))
    if len(versions) != 1:
        fail("UCD files of different versions: " + ", ".join(sorted(versions)))
    version = versions.pop()

    white_space = to_ranges(property_set(prop_list, "White_Space"))
    escaped = property_set(core_properties, "Grapheme_Extend")
    escaped.update(cp for cp in range(MAX_CODE_POINT + 1)
                   if categories[cp] in ESCAPED_CATEGORIES)
    escaped = to_ranges(escaped)

    origin = ("// Generated by tools/gen_unicode_tables.py from the Unicode Character Database %s;\n"
              "// do not edit.\n" % version)
    header = (origin +
              "#pragma once\n"
              "\n"
              "#include <array>\n"
              "\n"
              "namespace vemo::unicode {\n"
              "\n"
              "// Inclusive code point ranges, ascending and disjoint.\n"
              "struct CodePointRange {\n"
              "  char32_t first;\n"
              "  char32_t last;\n"
              "};\n"
              "\n"
              "// Property White_Space.\n"
              "extern const std::array<CodePointRange, %d> kWhiteSpace;\n"
              "// Grapheme_Extend, or general category %s.\n"
              "extern const std::array<CodePointRange, %d> kEscapedInQuotes;\n"
              "\n"
              "}  // namespace vemo::unicode\n"
              % (len(white_space), ", ".join(ESCAPED_CATEGORIES), len(escaped)))
    source = (origin +
              "#include \"base/unicode_tables.h\"\n"
              "\n"
              "namespace vemo::unicode {\n"
              "\n"
              "// clang-format off\n" +
              format_table("kWhiteSpace", white_space) +
              "\n" +
              format_table("kEscapedInQuotes", escaped) +
              "// clang-format on\n"
              "\n"
              "}  // namespace vemo::unicode\n")
    return header, source


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd-dir", default="/usr/share/unicode")
    parser.add_argument("--out-dir", default=os.path.join(repo, "src", "base"))
    parser.add_argument("--check", action="store_true",
                        help="compare with the files in --out-dir instead of writing them")
    args = parser.parse_args()

    header, source = generate(args.ucd_dir)
    outputs = {"unicode_tables.h": header, "unicode_tables.cpp": source}
    stale = []
    for name, text in outputs.items():
        path = os.path.join(args.out_dir, name)
        if args.check:
            current = open(path, encoding="utf-8").read() if os.path.exists(path) else None
            if current != text:
                stale.append(path)
        else:
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
    if stale:
        fail("out of date: " + ", ".join(stale))


if __name__ == "__main__":
    main()
