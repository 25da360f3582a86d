"""A main font whose cmap lists 20,000 distinct tiny subtables that never answer ahead of the
real one: the rebuild once asked each of them for every scalar value and took minutes. Check
and build must finish within TIME_BOUND seconds and give what the plain font gives."""
import os
import struct
import time

from cli_fonts import mapped_font, mapping_pairs
from conftest import under_wine
from donor_fonts import raw_tables, write_tables
from fontTools.ttLib import TTFont

PAIRS = mapping_pairs()
SUBTABLES = 20000
# Seconds per run: natively about 0.1 s (check) and 0.2 s (build); Wine starts slowly.
TIME_BOUND = (30 if under_wine() else 3) * float(os.environ.get("VEMO_SLOW_FACTOR") or 1)


def format4(ends, starts, deltas, range_offsets, glyphs=()):
    n = len(ends)
    out = struct.pack(">7H", 4, 0, 0, 2 * n, 0, 0, 0)
    out += struct.pack(">%dH" % n, *ends) + b"\0\0" + struct.pack(">%dH" % n, *starts)
    out += struct.pack(">%dH" % n, *deltas) + struct.pack(">%dH" % n, *range_offsets)
    return out + struct.pack(">%dH" % len(glyphs), *glyphs)


def never_answering(i):
    """Tiny subtables of several formats that answer no code point."""
    k = i & 0xFFFF
    kind = i % 5
    if kind == 0:  # a segment that starts after it ends
        return format4([0x100 + k % 0xFE00], [0xFFFF], [k], [0])
    if kind == 1:  # a segment whose glyph array holds zeros only
        start = 0x3000 + k % 0x1000
        return format4([start + 63], [start], [k], [2], [0] * 64)
    if kind == 2:  # format 12, a group that starts after it ends
        return struct.pack(">HHLLL3L", 12, 0, 28, 0, 1, 0x20000 + i, 0x1FFFF + i, i)
    if kind == 3:  # format 6 without entries
        return struct.pack(">5H", 6, 10, 0, k, 0)
    return struct.pack(">HHLLLLH", 10, 0, 22, 0, 0x110000 + i, 1, 1)  # beyond U+10FFFF


def hostile_cmap(cmap):
    """The given cmap's records behind SUBTABLES never-answering Macintosh records."""
    count = struct.unpack_from(">H", cmap, 2)[0]
    old = [struct.unpack_from(">HHL", cmap, 4 + 8 * i) for i in range(count)]
    total = SUBTABLES + count
    header_size = 4 + 8 * total
    subtables = [never_answering(i) for i in range(SUBTABLES)]
    out = bytearray(struct.pack(">HH", 0, total))
    at = header_size
    for sub in subtables:
        out += struct.pack(">HHL", 1, 0, at)
        at += len(sub)
    for platform, encoding, offset in old:
        out += struct.pack(">HHL", platform, encoding, at + offset)
    for sub in subtables:
        out += sub
    return bytes(out + cmap)


def timed(vemo, args):
    start = time.monotonic()
    result = vemo(args)
    return result, time.monotonic() - start


def test_many_never_answering_subtables_stay_fast(vemo, tmp_path):
    plain = mapped_font(tmp_path / "plain.ttf", PAIRS[:300])
    tables = raw_tables(plain.read_bytes())
    tables["cmap"] = hostile_cmap(tables["cmap"])
    hostile = tmp_path / "hostile.ttf"
    write_tables(hostile, tables)

    plain_check = vemo(["--check", plain])
    check, seconds = timed(vemo, ["--check", hostile])
    print("check: %.2f s" % seconds)
    assert check.returncode == 0, check.stderr
    assert seconds < TIME_BOUND
    assert check.stdout.replace(b"hostile.ttf", b"plain.ttf") == plain_check.stdout

    out = tmp_path / "out.ttf"
    build, seconds = timed(vemo, ["--allow-missing", "--face-name", "Many", "--output", out, hostile])
    print("build: %.2f s" % seconds)
    assert build.returncode == 0, build.stderr
    assert seconds < TIME_BOUND
    expected = TTFont(str(plain)).getBestCmap()
    for source, target in PAIRS[:300]:
        expected[target] = expected[source]
    font = TTFont(str(out))
    assert font.getBestCmap() == expected
    # The never-answering records are carried over as they were.
    assert sum(t.platformID == 1 for t in font["cmap"].tables) == SUBTABLES
