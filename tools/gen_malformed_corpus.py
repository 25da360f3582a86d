#!/usr/bin/python3
"""Writes the malformed-font corpus: systematic damage to small valid fonts.

Usage: gen_malformed_corpus.py OUTDIR   -- writes OUTDIR/<case>.ttf (or .otf) and the bases.

The bases are built with fontTools from the test fixtures: "main" maps the built-in mapping's
first sources (the first four are left to the donor) and has composite glyphs, "donor" supplies
those four with simple, composite, nested composite and empty glyphs, and "cff" is a CFF main.
Each case is one base with one kind of damage: every table cut at many lengths, directory
records past the end of the file or overlapping, huge counts in the fields that size arrays,
composite cycles and deep nesting, broken loca data. A case name is
"<base>.<table or area>.<damage>", so a failing case says what was damaged. The output is the
same on every run (no randomness, no time stamps).

Also builds the fonts that try to blow up the tool's memory and time (hostile_fonts()).
"""
import io
import json
import struct
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "fixtures"))

from fontTools.fontBuilder import FontBuilder  # noqa: E402
from fontTools.pens.t2CharStringPen import T2CharStringPen  # noqa: E402
from fontTools.ttLib import TTFont  # noqa: E402
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable  # noqa: E402
from fontTools.ttLib.tables._g_l_y_f import Glyph  # noqa: E402

from donor_fonts import component, composite, compile_font, hinted, polygon  # noqa: E402
from fonts import box_glyph  # noqa: E402

SOURCES_IN_MAIN = 40
DONATED = 4  # the first sources: missing from the main font, supplied by the donor


def mapping_pairs():
    data = json.loads((ROOT / "data" / "mapping.json").read_text(encoding="utf-8"))
    return sorted((ord(s), ord(t)) for s, t in data.items())


PAIRS = mapping_pairs()[:SOURCES_IN_MAIN]
DROPPED = [s for s, _ in PAIRS[:DONATED]]


# ---- Writing fonts ----


def checksum(blob):
    blob = blob + b"\0" * (-len(blob) % 4)
    return sum(struct.unpack(">%dI" % (len(blob) // 4), blob)) & 0xFFFFFFFF


def sfnt_bytes(tables, version=0x00010000):
    """A plain sfnt from {tag: bytes}: directory sorted by tag, tables 4-aligned, checksums and
    the head checksum adjustment computed (when head is long enough to hold it)."""
    tags = sorted(tables, key=lambda t: t.encode("latin-1"))
    pos = 12 + 16 * len(tags)
    directory, body = b"", b""
    for tag in tags:
        blob = tables[tag]
        if tag == "head" and len(blob) >= 12:
            blob = blob[:8] + b"\0\0\0\0" + blob[12:]
        directory += struct.pack(">4sIII", tag.encode("latin-1"), checksum(blob), pos, len(blob))
        body += blob + b"\0" * (-len(blob) % 4)
        pos += len(blob) + (-len(blob) % 4)
    search = 1
    while search * 2 <= len(tags):
        search *= 2
    header = struct.pack(">IHHHH", version, len(tags), search * 16, max(search.bit_length() - 1, 0),
                         len(tags) * 16 - search * 16)
    data = bytearray(header + directory + body)
    head = records(bytes(data)).get("head")
    if head and head[2] >= 12:
        struct.pack_into(">I", data, head[1] + 8, (0xB1B0AFBA - checksum(bytes(data))) & 0xFFFFFFFF)
    return bytes(data)


def records(data):
    """{tag: (directory index, offset, length)} of an sfnt."""
    count = struct.unpack_from(">H", data, 4)[0]
    out = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        out.setdefault(tag.decode("latin-1"), (i, offset, length))
    return out


def raw_tables(data):
    return {tag: data[offset:offset + length] for tag, (_, offset, length) in records(data).items()}


def with_record(data, tag, offset=None, length=None):
    index, old_offset, old_length = records(data)[tag]
    out = bytearray(data)
    struct.pack_into(">II", out, 12 + 16 * index + 8,
                     old_offset if offset is None else offset,
                     old_length if length is None else length)
    return bytes(out)


def patched(blob, at, fmt, *values):
    out = bytearray(blob)
    struct.pack_into(fmt, out, at, *values)
    return bytes(out)


def u16(blob, at):
    return struct.unpack_from(">H", blob, at)[0]


def u32(blob, at):
    return struct.unpack_from(">I", blob, at)[0]


def with_cmap_formats(tables):
    """The cmap rewritten as format 4 for (0,3) and (3,1) and format 12 for (3,10)."""
    font = TTFont(io.BytesIO(sfnt_bytes(tables)))
    mapping = font["cmap"].getBestCmap()
    subtables = []
    for fmt, platform, encoding in ((4, 0, 3), (4, 3, 1), (12, 3, 10)):
        sub = CmapSubtable.newSubtable(fmt)
        sub.platformID, sub.platEncID, sub.language = platform, encoding, 0
        sub.cmap = dict(mapping)
        subtables.append(sub)
    font["cmap"].tables = subtables
    buf = io.BytesIO()
    font.save(buf)
    return {**tables, "cmap": raw_tables(buf.getvalue())["cmap"]}


def glyph_offsets(tables):
    """Start offsets of every glyph in glyf, plus the end, from loca."""
    long_format = u16(tables["head"], 50) == 1
    loca = tables["loca"]
    if long_format:
        return [v for (v,) in struct.iter_unpack(">L", loca)]
    return [2 * v for (v,) in struct.iter_unpack(">H", loca)]


def encode_loca(offsets, long_format):
    if long_format:
        return b"".join(struct.pack(">L", o) for o in offsets)
    return b"".join(struct.pack(">H", (o // 2) & 0xFFFF) for o in offsets)


# ---- The bases ----


MAIN_COMPOSED = 3  # the first sources in the main font drawn as composites


def main_glyphs():
    """Sources as boxes; a few as composites of a shared part, one nested two deep."""
    glyphs = [(".notdef", box_glyph(50, 0, 450, 700)), ("part", box_glyph(10, 10, 200, 300))]
    kept = [s for s, _ in PAIRS if s not in DROPPED]
    for i, source in enumerate(kept):
        name = "src%04X" % source
        if i == 0:
            glyph = composite([component("part", 0, 0), component("part", 300, 0)])
        elif i == 1:
            glyph = composite([component("src%04X" % kept[0], 20, 20), component("part", 0, 400)])
        elif i == 2:
            glyph = hinted(polygon([(0, 0), (0, 500), (400, 500), (400, 0)]), b"\xb0\x01\x2c")
        else:
            glyph = box_glyph(50 + i % 40, 0, 400 + i % 97, 600 + i % 53)
        glyphs.append((name, glyph))
    cmap = {}
    for source, target in PAIRS:
        if source not in DROPPED:
            cmap[source] = cmap[target] = "src%04X" % source
    return glyphs, cmap


def main_tables():
    glyphs, cmap = main_glyphs()
    return with_cmap_formats(compile_font(glyphs, cmap))


def donor_glyph_list():
    return [
        (".notdef", box_glyph(100, 0, 900, 1400)),
        ("simple", hinted(polygon([(-1024, -3), (1023, 7), (1023, 1501), (5, 1499)]), b"\x2c")),
        ("part", polygon([(0, 0), (0, 300), (301, 300), (301, 0)])),
        ("comp", composite([component("part", 100, -50), component("simple", 700, 20)])),
        ("nested", composite([component("comp", 10, 10), component("part", 900, 0)])),
        ("empty", Glyph()),
    ]


def donor_tables():
    """2048 units per em, so that copying rescales; sources: simple, comp, nested, empty."""
    cmap = dict(zip(DROPPED, ["simple", "comp", "nested", "empty"]))
    return with_cmap_formats(compile_font(donor_glyph_list(), cmap, upem=2048))


def cff_tables():
    kept = [s for s, _ in PAIRS if s not in DROPPED]
    names = [".notdef"] + ["src%04X" % s for s in kept]
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(names)
    cmap = {}
    for source, target in PAIRS:
        if source not in DROPPED:
            cmap[source] = cmap[target] = "src%04X" % source
    fb.setupCharacterMap(cmap)
    charstrings = {}
    for i, name in enumerate(names):
        pen = T2CharStringPen(500, None)
        pen.moveTo((50 + i, 0))
        pen.lineTo((50 + i, 700))
        pen.lineTo((450, 700 - i))
        pen.closePath()
        charstrings[name] = pen.getCharString()
    fb.setupCFF("CorpusCFF", {"FullName": "Corpus CFF"}, charstrings, {})
    fb.setupHorizontalMetrics({n: (500, 50 + i) for i, n in enumerate(names)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Corpus CFF", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    buf = io.BytesIO()
    fb.save(buf)
    return raw_tables(buf.getvalue())


CFF_VERSION = struct.unpack(">I", b"OTTO")[0]


def fixed_dates(tables):
    """FontBuilder stamps head with the time of the build; a fixed one keeps runs alike."""
    return {**tables, "head": patched(tables["head"], 20, ">QQ", 0xE0000000, 0xE0000000)}


def bases():
    """{base name: (tables, sfnt version)}."""
    return {"main": (fixed_dates(main_tables()), 0x00010000),
            "donor": (fixed_dates(donor_tables()), 0x00010000),
            "cff": (fixed_dates(cff_tables()), CFF_VERSION)}


# ---- Damage ----

# Offsets inside each table at which a reader moves from one part to the next.
BOUNDARIES = {
    "head": [18, 20, 36, 50, 52, 53, 54],
    "hhea": [4, 34, 35, 36],
    "maxp": [4, 5, 6, 14, 31, 32],
    "OS/2": [2, 4, 68, 78, 86, 96],
    "post": [4, 32, 34],
    "name": [2, 4, 6, 18],
    "cmap": [2, 4, 12, 20, 28],
    "hmtx": [2, 4, 6, 8],
    "glyf": [2, 10, 12],
    "CFF ": [2, 3, 4],
}


def cut_lengths(tag, length):
    cuts = {0, 1, 2, 3, length - 1, length - 2, length - 3}
    cuts.update(length * k // 8 for k in range(1, 8))
    cuts.update(BOUNDARIES.get(tag, []))
    return sorted(c for c in cuts if 0 <= c < length)


def cmap_subtables(cmap):
    """[(record index, offset, format)]."""
    count = u16(cmap, 2)
    return [(i, u32(cmap, 8 + 8 * i), u16(cmap, u32(cmap, 8 + 8 * i))) for i in range(count)]


def cmap_damage(cmap):
    out = {
        "numTables_0": patched(cmap, 2, ">H", 0),
        "numTables_huge": patched(cmap, 2, ">H", 0xFFFF),
        "numTables_plus1": patched(cmap, 2, ">H", u16(cmap, 2) + 1),
    }
    for i, offset, fmt in cmap_subtables(cmap):
        rec = 4 + 8 * i
        key = "sub%d_f%d" % (i, fmt)
        out[key + "_offset_at_end"] = patched(cmap, rec + 4, ">I", len(cmap))
        out[key + "_offset_past_end"] = patched(cmap, rec + 4, ">I", 0xFFFFFFF0)
        out[key + "_offset_odd"] = patched(cmap, rec + 4, ">I", offset + 1)
        out[key + "_format_unknown"] = patched(cmap, offset, ">H", 99)
        if fmt == 4:
            seg_x2 = u16(cmap, offset + 6)
            segs = seg_x2 // 2
            out[key + "_length_huge"] = patched(cmap, offset + 2, ">H", 0xFFFF)
            out[key + "_length_0"] = patched(cmap, offset + 2, ">H", 0)
            out[key + "_segCount_huge"] = patched(cmap, offset + 6, ">H", 0xFFFE)
            out[key + "_segCount_0"] = patched(cmap, offset + 6, ">H", 0)
            out[key + "_segCount_odd"] = patched(cmap, offset + 6, ">H", seg_x2 + 1)
            out[key + "_segCount_plus1"] = patched(cmap, offset + 6, ">H", seg_x2 + 2)
            ends = offset + 14
            starts = ends + seg_x2 + 2
            deltas = starts + seg_x2
            ranges = deltas + seg_x2
            out[key + "_endCodes_unsorted"] = patched(cmap, ends, ">H", 0xFFFE)
            out[key + "_last_end_not_ffff"] = patched(cmap, ends + seg_x2 - 2, ">H", 0x1234)
            out[key + "_start_after_end"] = patched(cmap, starts, ">H", 0xFFFF)
            out[key + "_delta_to_huge_glyph"] = patched(cmap, deltas, ">H", 0x7FFF)
            out[key + "_rangeOffset_past_end"] = patched(cmap, ranges, ">H", 0xFFFE)
            out[key + "_rangeOffset_odd"] = patched(cmap, ranges, ">H", 0x0003)
            if segs > 1:
                out[key + "_ranges_overlap"] = patched(cmap, starts + 2, ">H", 0)
        if fmt == 12:
            groups = u32(cmap, offset + 12)
            out[key + "_nGroups_huge"] = patched(cmap, offset + 12, ">I", 0xFFFFFFFF)
            out[key + "_nGroups_wraps"] = patched(cmap, offset + 12, ">I", 0x15555556)
            out[key + "_nGroups_plus1"] = patched(cmap, offset + 12, ">I", groups + 1)
            out[key + "_nGroups_0"] = patched(cmap, offset + 12, ">I", 0)
            out[key + "_length_huge"] = patched(cmap, offset + 4, ">I", 0xFFFFFFFF)
            first = offset + 16
            out[key + "_group_all_unicode"] = patched(cmap, first, ">III", 0, 0x10FFFF, 1)
            out[key + "_group_end_past_unicode"] = patched(cmap, first + 4, ">I", 0xFFFFFFFF)
            out[key + "_group_start_after_end"] = patched(cmap, first, ">I", 0xFFFFFFFF)
            out[key + "_group_glyph_huge"] = patched(cmap, first + 8, ">I", 0xFFFFFFF0)
            out[key + "_group_format13"] = patched(cmap, offset, ">H", 13)
            if groups > 1:
                out[key + "_groups_overlap"] = patched(cmap, first + 12, ">I", 0)
    return out


def name_damage(name):
    count = u16(name, 2)
    out = {
        "count_huge": patched(name, 2, ">H", 0xFFFF),
        "count_plus1": patched(name, 2, ">H", count + 1),
        "count_0": patched(name, 2, ">H", 0),
        "storage_past_end": patched(name, 4, ">H", 0xFFFF),
        "storage_in_records": patched(name, 4, ">H", 6),
        "format1_langTagCount_huge": patched(name, 0, ">H", 1) + b"\xFF\xFF",
        "format_unknown": patched(name, 0, ">H", 7),
    }
    for i in range(min(count, 3)):
        rec = 6 + 12 * i
        out["record%d_length_huge" % i] = patched(name, rec + 8, ">H", 0xFFFF)
        out["record%d_offset_huge" % i] = patched(name, rec + 10, ">H", 0xFFFF)
        out["record%d_length_odd" % i] = patched(name, rec + 8, ">H", u16(name, rec + 8) | 1)
    return out


def head_damage(head):
    return {
        "unitsPerEm_0": patched(head, 18, ">H", 0),
        "unitsPerEm_1": patched(head, 18, ">H", 1),
        "unitsPerEm_huge": patched(head, 18, ">H", 0xFFFF),
        "indexToLocFormat_flipped": patched(head, 50, ">H", 1 - u16(head, 50)),
        "indexToLocFormat_2": patched(head, 50, ">H", 2),
        "indexToLocFormat_huge": patched(head, 50, ">H", 0xFFFF),
        "magic_wrong": patched(head, 12, ">I", 0),
        "version_wrong": patched(head, 0, ">I", 0x00020000),
        "glyphDataFormat_1": patched(head, 52, ">H", 1),
        "bbox_inverted": patched(head, 36, ">hhhh", 1000, 1000, -1000, -1000),
        "extra_bytes": head + b"\0" * 8,
    }


def maxp_damage(maxp, glyph_count):
    out = {
        "numGlyphs_0": patched(maxp, 4, ">H", 0),
        "numGlyphs_1": patched(maxp, 4, ">H", 1),
        "numGlyphs_minus1": patched(maxp, 4, ">H", glyph_count - 1),
        "numGlyphs_plus1": patched(maxp, 4, ">H", glyph_count + 1),
        "numGlyphs_huge": patched(maxp, 4, ">H", 0xFFFF),
        "version_unknown": patched(maxp, 0, ">I", 0x00030000),
    }
    if len(maxp) >= 32:
        out["maxComponentDepth_huge"] = patched(maxp, 30, ">H", 0xFFFF)
        out["version05_long"] = patched(maxp, 0, ">I", 0x00005000)
    else:
        out["version10_short"] = patched(maxp, 0, ">I", 0x00010000)
    return out


def hhea_damage(hhea, glyph_count):
    return {
        "numberOfHMetrics_0": patched(hhea, 34, ">H", 0),
        "numberOfHMetrics_1": patched(hhea, 34, ">H", 1),
        "numberOfHMetrics_plus1": patched(hhea, 34, ">H", glyph_count + 1),
        "numberOfHMetrics_huge": patched(hhea, 34, ">H", 0xFFFF),
        "metricDataFormat_1": patched(hhea, 32, ">h", 1),
    }


def os2_damage(os2):
    return {
        "version_huge": patched(os2, 0, ">H", 0xFFFF),
        "version5_short": patched(os2[:78], 0, ">H", 5),
        "version0_long": patched(os2, 0, ">H", 0),
        "codepages_all": patched(os2, 78, ">II", 0xFFFFFFFF, 0xFFFFFFFF),
        "fsSelection_all": patched(os2, 62, ">H", 0xFFFF),
    }


def post_damage(post, glyph_count):
    out = {
        "version_unknown": patched(post, 0, ">I", 0x12345678),
        "version1_short": patched(post[:32], 0, ">I", 0x00010000),
    }
    if u32(post, 0) == 0x00020000:
        out["v2_numGlyphs_huge"] = patched(post, 32, ">H", 0xFFFF)
        out["v2_index_huge"] = patched(post, 34 + 2 * (glyph_count - 1), ">H", 0xFFFF)
        out["v2_names_cut"] = post[:34 + 2 * glyph_count + 1]
    else:
        glyph_ids = struct.pack(">H", glyph_count) + b"\0\x01" * glyph_count
        out["v2_without_names"] = patched(post[:32], 0, ">I", 0x00020000) + glyph_ids
        out["v2_count_huge"] = patched(post[:32], 0, ">I", 0x00020000) + b"\xff\xff"
    return out


def hmtx_damage(hmtx):
    return {
        "longer": hmtx + b"\x01\x02" * 16,
        "advance_max": patched(hmtx, 0, ">H", 0xFFFF),
        "lsb_min": patched(hmtx, 2, ">h", -32768),
    }


def loca_damage(tables):
    offsets = glyph_offsets(tables)
    long_format = u16(tables["head"], 50) == 1
    glyf_len = len(tables["glyf"])
    n = len(offsets)

    def loca(values, fmt=long_format):
        return {"loca": encode_loca(values, fmt)}

    out = {
        "descending": loca(offsets[:2] + [offsets[3], offsets[2]] + offsets[4:]),
        "last_past_glyf": loca(offsets[:-1] + [glyf_len + 400]),
        "middle_past_glyf": loca(offsets[:n // 2] + [glyf_len + 4000] + offsets[n // 2 + 1:]),
        "all_zero": loca([0] * n),
        "one_short": loca(offsets[:-1]),
        "one_long": loca(offsets + [offsets[-1]]),
        "empty": {"loca": b""},
        "odd_length": {"loca": tables["loca"] + b"\0"},
        "long_format_max": loca(offsets[:-1] + [0xFFFFFFFF], True) | {
            "head": patched(tables["head"], 50, ">H", 1)},
        "format_flipped_data": loca(offsets, not long_format),
        "first_not_zero": loca([4] + offsets[1:]),
    }
    if long_format:
        out["long_odd_offsets"] = loca([o + (1 if 0 < i < n - 1 else 0)
                                        for i, o in enumerate(offsets)])
    # glyf grown so that the short offsets no longer reach its end.
    out["glyf_past_short_range"] = {"glyf": tables["glyf"] + b"\0" * 0x20000}
    return out


# Composite flags.
ARG_WORDS, XY_VALUES, MORE, HAVE_SCALE, HAVE_INSTR = 0x0001, 0x0002, 0x0020, 0x0008, 0x0100


def composite_bytes(parts, instructions=b""):
    """A composite glyph record of (glyph id, dx, dy) parts."""
    out = struct.pack(">hhhhh", -1, 0, 0, 100, 100)
    for i, (gid, dx, dy) in enumerate(parts):
        flags = ARG_WORDS | XY_VALUES
        if i + 1 < len(parts):
            flags |= MORE
        elif instructions:
            flags |= HAVE_INSTR
        out += struct.pack(">HHhh", flags, gid, dx, dy)
    if instructions:
        out += struct.pack(">H", len(instructions)) + instructions
    return out


def with_glyphs(tables, glyph_records, cmap_gid=None):
    """glyf and loca replaced by the given glyph records (long loca); maxp, hmtx and hhea
    follow the new glyph count; cmap_gid maps every source of the base to that glyph."""
    glyf, offsets = b"", [0]
    for rec in glyph_records:
        glyf += rec + b"\0" * (-len(rec) % 4)
        offsets.append(len(glyf))
    n = len(glyph_records)
    out = dict(tables)
    out["glyf"] = glyf
    out["loca"] = encode_loca(offsets, True)
    out["head"] = patched(tables["head"], 50, ">H", 1)
    out["maxp"] = patched(tables["maxp"], 4, ">H", n)
    out["hhea"] = patched(tables["hhea"], 34, ">H", n)
    out["hmtx"] = struct.pack(">Hh", 500, 0) * n
    if cmap_gid is not None:
        out["cmap"] = format12_cmap([(s, s, cmap_gid) for s in sorted(cmap_sources(tables))])
        out["post"] = post_v3(tables["post"])
    return out


def post_v3(post):
    return patched(post[:32], 0, ">I", 0x00030000)


def cmap_sources(tables):
    return set(TTFont(io.BytesIO(sfnt_bytes(tables)))["cmap"].getBestCmap())


def format12_cmap(groups):
    sub = struct.pack(">HHIII", 12, 0, 16 + 12 * len(groups), 0, len(groups))
    sub += b"".join(struct.pack(">III", *g) for g in groups)
    return struct.pack(">HHHHI", 0, 1, 3, 10, 12) + sub


def simple_record():
    return bytes(box_glyph(0, 0, 300, 300).compile(None))


def glyph_structure_damage(tables):
    """Composite and glyph-record damage to the glyph every source maps to (glyph 2)."""
    box = simple_record()
    part = (1, 10, 10)
    out = {}

    def case(name, *records):
        out[name] = with_glyphs(tables, [box, box] + list(records), cmap_gid=2)

    case("composite_self_cycle", composite_bytes([(2, 0, 0)]))
    case("composite_two_cycle", composite_bytes([(3, 0, 0)]), composite_bytes([(2, 0, 0)]))
    ring = [composite_bytes([(3 + i if i < 9 else 2, 0, 0), part]) for i in range(10)]
    case("composite_long_cycle", *ring)
    case("composite_cycle_below_root", composite_bytes([(3, 0, 0)]),
         composite_bytes([(4, 0, 0)]), composite_bytes([(3, 0, 0)]))
    for depth in (15, 64, 1000):
        chain = [composite_bytes([(3 + i, 0, 0)]) for i in range(depth - 1)]
        case("composite_depth_%d" % depth, *chain, composite_bytes([part]))
    case("composite_gid_out_of_range", composite_bytes([(0xFFFF, 0, 0)]))
    case("composite_gid_glyph_count", composite_bytes([(3, 0, 0)]))
    case("composite_fanout_1000", composite_bytes([part] * 1000))
    case("composite_more_past_end", composite_bytes([part])[:-8] + struct.pack(
        ">HHhh", ARG_WORDS | XY_VALUES | MORE, 1, 0, 0))
    case("composite_cut_in_component", composite_bytes([part])[:13])
    case("composite_scale_past_end", struct.pack(">hhhhh", -1, 0, 0, 9, 9) +
         struct.pack(">HHhh", ARG_WORDS | XY_VALUES | HAVE_SCALE, 1, 0, 0))
    case("composite_instructions_huge", composite_bytes([part], b"\x2c")[:-3] + b"\xff\xff\x2c")
    case("composite_of_empty_glyph", composite_bytes([(3, 0, 0)]), b"")
    case("composite_point_matching", struct.pack(">hhhhh", -1, 0, 0, 9, 9) +
         struct.pack(">HHBB", 0, 1, 200, 250))
    # Simple glyph records whose counts run past the record.
    case("contours_huge", struct.pack(">hhhhhH", 0x7FFF, 0, 0, 9, 9, 3))
    case("contours_minus2", struct.pack(">hhhhh", -2, 0, 0, 9, 9) + box[10:])
    case("contours_min", struct.pack(">hhhhh", -32768, 0, 0, 9, 9) + box[10:])
    case("endpoint_huge", box[:10] + b"\xff\xff" + box[12:])
    case("endpoints_descending", struct.pack(">hhhhhHH", 2, 0, 0, 9, 9, 3, 1) + box[12:])
    case("instructions_huge", box[:12] + b"\xff\xff" + box[14:])
    case("flags_repeat_past_end", box[:14] + b"\x09\xff")
    case("header_only", box[:10])
    case("record_cut", box[:len(box) - 3])
    return out


def table_cases(base, tables, version):
    """{case name: font bytes} for one base."""
    cases = {}
    font = sfnt_bytes(tables, version)
    glyph_count = u16(tables["maxp"], 4)

    def add(name, tables_or_bytes):
        if isinstance(tables_or_bytes, dict):
            tables_or_bytes = sfnt_bytes(tables_or_bytes, version)
        cases["%s.%s" % (base, name)] = tables_or_bytes

    for tag, blob in sorted(tables.items()):
        label = tag.strip().replace("/", "")
        for length in cut_lengths(tag, len(blob)):
            add("%s.cut_%d_of_%d" % (label, length, len(blob)), {**tables, tag: blob[:length]})
        add("%s.missing" % label, {k: v for k, v in tables.items() if k != tag})
        # Directory records that leave the file or the 32-bit range.
        add("%s.offset_at_eof" % label, with_record(font, tag, offset=len(font)))
        add("%s.offset_past_eof" % label, with_record(font, tag, offset=len(font) + 4096))
        add("%s.offset_wraps" % label, with_record(font, tag, offset=0xFFFFFFF0, length=0x20))
        add("%s.offset_0" % label, with_record(font, tag, offset=0))
        add("%s.offset_in_directory" % label, with_record(font, tag, offset=4))
        add("%s.length_past_eof" % label, with_record(font, tag, length=len(font)))
        add("%s.length_huge" % label, with_record(font, tag, length=0xFFFFFFFF))
        add("%s.length_0" % label, with_record(font, tag, length=0))
        # Two records sharing bytes: this table read from the middle of the previous one.
        _, offset, length = records(font)[tag]
        prior = [r for r in records(font).values() if r[1] < offset]
        if prior:
            _, p_offset, p_length = max(prior, key=lambda r: r[1])
            add("%s.overlaps_previous_table" % label,
                with_record(font, tag, offset=p_offset + (p_length // 2 & ~3)))
            add("%s.previous_table_covers_it" % label, with_record(
                font, [t for t, r in records(font).items() if r[1] == p_offset][0],
                length=offset + length - p_offset))
    if "loca" in tables:
        _, loca_offset, loca_length = records(font)["loca"]
        _, glyf_offset, _ = records(font)["glyf"]
        add("glyf.same_bytes_as_loca", with_record(font, "glyf", offset=loca_offset))
        add("loca.inside_glyf", with_record(font, "loca", offset=glyf_offset))
        add("hmtx.same_bytes_as_loca", with_record(font, "hmtx", offset=loca_offset,
                                                   length=loca_length))
    add("name.same_bytes_as_cmap", with_record(font, "name", offset=records(font)["cmap"][1]))

    # The table directory itself.
    count = u16(font, 4)
    add("directory.numTables_0", patched(font, 4, ">H", 0))
    add("directory.numTables_huge", patched(font, 4, ">H", 0xFFFF))
    add("directory.numTables_plus1", patched(font, 4, ">H", count + 1))
    add("directory.cut_in_records", font[:12 + 16 * count - 7])
    first = font[12:28]
    add("directory.first_record_repeated",
        patched(font, 4, ">H", count + 1)[:12 + 16 * count] + first + font[12 + 16 * count:])
    reversed_records = b"".join(font[12 + 16 * i:28 + 16 * i] for i in reversed(range(count)))
    add("directory.records_unsorted", font[:12] + reversed_records + font[12 + 16 * count:])
    add("directory.version_true", patched(font, 0, ">I", struct.unpack(">I", b"true")[0]))

    # Fields that size arrays or select formats.
    for name, blob in cmap_damage(tables["cmap"]).items():
        add("cmap." + name, {**tables, "cmap": blob})
    for name, blob in name_damage(tables["name"]).items():
        add("name." + name, {**tables, "name": blob})
    for name, blob in head_damage(tables["head"]).items():
        add("head." + name, {**tables, "head": blob})
    for name, blob in maxp_damage(tables["maxp"], glyph_count).items():
        add("maxp." + name, {**tables, "maxp": blob})
    for name, blob in hhea_damage(tables["hhea"], glyph_count).items():
        add("hhea." + name, {**tables, "hhea": blob})
    for name, blob in os2_damage(tables["OS/2"]).items():
        add("OS2." + name, {**tables, "OS/2": blob})
    for name, blob in post_damage(tables["post"], glyph_count).items():
        add("post." + name, {**tables, "post": blob})
    for name, blob in hmtx_damage(tables["hmtx"]).items():
        add("hmtx." + name, {**tables, "hmtx": blob})
    if "loca" in tables:
        for name, changed in loca_damage(tables).items():
            add("loca." + name, {**tables, **changed})
        for name, changed in glyph_structure_damage(tables).items():
            add("glyf." + name, changed)
    if "CFF " in tables:
        cff = tables["CFF "]
        add("CFF.name_index_count_huge", {**tables, "CFF ": patched(cff, cff[2], ">H", 0xFFFF)})
        add("CFF.offSize_0", {**tables, "CFF ": patched(cff, 3, ">B", 0)})
        add("CFF.offSize_5", {**tables, "CFF ": patched(cff, 3, ">B", 5)})
        add("CFF.hdrSize_past_end", {**tables, "CFF ": patched(cff, 2, ">B", 0xFF)})
        add("CFF.with_glyf", {**tables, "glyf": b"", "loca": b"\0\0" * (glyph_count + 1)})
    return cases


def corpus():
    """{case name: font bytes} over all bases, plus {base name: font bytes}."""
    cases, base_fonts = {}, {}
    for base, (tables, version) in bases().items():
        base_fonts[base] = sfnt_bytes(tables, version)
        cases.update(table_cases(base, tables, version))
    return cases, base_fonts


def extension(name):
    return ".otf" if name.startswith("cff") else ".ttf"


# ---- Fonts that try to blow up memory and time ----


def hostile_fonts():
    """{name: (main bytes, donor bytes or None)}: small fonts whose fields ask for much work.
    Donor cases pair the hostile donor with the valid main font; main cases run without donor
    (so that the build goes all the way) unless the donor is what makes the work."""
    main = fixed_dates(main_tables())
    donor = fixed_dates(donor_tables())
    main_font = sfnt_bytes(main)
    box = simple_record()
    out = {}

    def glyphs_font(tables, records, root):
        return sfnt_bytes(with_glyphs(tables, records, cmap_gid=root))

    # 65,535 glyphs of which all but two are empty: loca and hmtx at their largest.
    many = [box, box] + [b""] * 65533
    out["main_numGlyphs_65535"] = (glyphs_font(main, many, 2), None)
    out["donor_numGlyphs_65535"] = (main_font, glyphs_font(donor, many, 1))
    # Glyph k draws glyph k-1 sixteen times: 16^4000 paths down to the box if expanded.
    dag = [box, box] + [composite_bytes([(1 + k, k, 0)] * 16) for k in range(4000)]
    out["main_composite_dag"] = (glyphs_font(main, dag, len(dag) - 1), None)
    out["donor_composite_dag"] = (main_font, glyphs_font(donor, dag, len(dag) - 1))
    # Chains of composites as deep as the glyph count allows; the donor's short enough that
    # all of it fits beside the main font's glyphs and is copied.
    chain = [box, box] + [composite_bytes([(1 + k, 1, 1)]) for k in range(65530)]
    out["main_composite_chain"] = (glyphs_font(main, chain, len(chain) - 1), None)
    chain = chain[:60000]
    out["donor_composite_chain"] = (main_font, glyphs_font(donor, chain, len(chain) - 1))
    # cmap subtables whose groups cover all of Unicode.
    glyph_count = u16(main["maxp"], 4)
    spans = [(cp, min(cp + glyph_count - 2, 0x10FFFF), 1)
             for cp in range(0, 0x110000, glyph_count - 1)]
    all_unicode = format12_cmap(spans)
    out["main_cmap12_all_unicode"] = (sfnt_bytes({**main, "cmap": all_unicode}), None)
    constant = patched(format12_cmap([(0, 0x10FFFF, 1)]), 12, ">H", 13)
    out["main_cmap13_all_unicode"] = (sfnt_bytes({**main, "cmap": constant}), None)
    out["donor_cmap13_all_unicode"] = (main_font, sfnt_bytes({**donor, "cmap": constant}))
    # One group per code point of the first three planes.
    singles = [(cp, cp, 1 + cp % 5) for cp in range(0, 0x30000)]
    out["main_cmap12_many_groups"] = (sfnt_bytes({**main, "cmap": format12_cmap(singles)}), None)
    out["donor_cmap12_many_groups"] = (main_font,
                                       sfnt_bytes({**donor, "cmap": format12_cmap(singles)}))
    # format 4 with the largest segment count, one code point per segment.
    out["main_cmap4_many_segments"] = (sfnt_bytes({**main, "cmap": format4_cmap(32767)}), None)
    # Many name records (the build refuses the name table it would make of them).
    out["main_many_names"] = (sfnt_bytes({**main, "name": many_names(5000)}), None)
    return out


def format4_cmap(segments):
    """One code point per segment from U+0000, each shown with glyph 1."""
    ends = [min(i, 0xFFFE) for i in range(segments - 1)] + [0xFFFF]
    starts = ends[:]
    deltas = [(1 - e) & 0xFFFF for e in ends[:-1]] + [1]
    ranges = [0] * segments
    body = struct.pack(">%dH" % segments, *ends) + b"\0\0"
    body += struct.pack(">%dH" % segments, *starts)
    body += struct.pack(">%dH" % segments, *deltas)
    body += struct.pack(">%dH" % segments, *ranges)
    search = 1
    while search * 2 <= segments:
        search *= 2
    header = struct.pack(">HHHHHHH", 4, min(14 + len(body), 0xFFFF), 0, segments * 2,
                         search * 2, search.bit_length() - 1, segments * 2 - search * 2)
    sub = header + body
    return struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub


def many_names(count):
    text = "Hostile Name".encode("utf-16-be")
    recs = b"".join(struct.pack(">HHHHHH", 3, 1, 0x409, 256 + i % 20000, len(text), 0)
                    for i in range(count))
    return struct.pack(">HHH", 0, count, 6 + 12 * count) + recs + text


def main():
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.exit("usage: gen_malformed_corpus.py OUTDIR")
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    cases, base_fonts = corpus()
    for name, data in {**base_fonts, **cases}.items():
        (out / (name + extension(name))).write_bytes(data)
    print("%d cases in %s" % (len(cases), out))


if __name__ == "__main__":
    main()
