"""Writes the seed corpora of the fuzz harnesses: the test fixture fonts and small subsets of the
real fonts, as whole fonts, main+donor pairs, name and cmap tables, and single glyphs.

Usage: /usr/bin/python3 fuzz/make_seeds.py OUTDIR  -- writes OUTDIR/<harness>/<seed>.
"""
import hashlib
import io
import logging
import struct
import sys
import tempfile
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "fixtures"))
sys.path.insert(0, str(ROOT / "tests" / "cli"))

import cmap_fonts  # noqa: E402
import donor_fonts  # noqa: E402
from cli_fonts import mapped_font, mapping_pairs  # noqa: E402
from fontTools.ttLib.tables._g_l_y_f import Glyph  # noqa: E402
from fonts import box_glyph  # noqa: E402

REAL = {
    "ipag": Path("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"),
    "gbsn": Path("/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf"),
    "droid": Path("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"),
    "dejavu": Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
}
PAIRS = mapping_pairs()
HARNESSES = ["analysis_fuzz", "build_font_fuzz", "build_font_donor_fuzz", "merge_donors_fuzz",
             "name_table_fuzz", "cmap_fuzz", "glyph_fuzz"]
GLYPHS_PER_FONT = 60


def pair_input(main, donor):
    """The two-font input of the harnesses that take a main font and a donor."""
    return struct.pack(">L", len(main)) + main + donor


def subset_bytes(path, code_points):
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.layout_features = []
    font = TTFont(str(path), fontNumber=0)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=code_points)
    subsetter.subset(font)
    buf = io.BytesIO()
    font.save(buf)
    return buf.getvalue()


def real_fonts():
    """Real fonts cut to a few mapping characters (and Latin, for DejaVu's composites)."""
    sources = [s for s, _ in PAIRS]
    targets = [t for _, t in PAIRS]
    picked = sources[:24] + targets[:24] + sources[-8:] + targets[-8:] + list(range(0x41, 0x5B))
    out = {}
    for name, path in REAL.items():
        if path.exists():
            extra = list(range(0xC0, 0x180)) if name == "dejavu" else []
            out[name] = subset_bytes(path, picked + extra)
    return out


def fixture_fonts(tmp):
    fonts = {}
    for name, tables in {**donor_fonts.main_fonts(), **donor_fonts.donor_fonts()}.items():
        if name == "main_65535":
            continue  # 65,535 glyphs: large and slow to build from; the tests cover it
        fonts[name] = donor_fonts.build_font_bytes(tables)
    for kind in ("reader", "analysis"):
        out = tmp / kind
        getattr(cmap_fonts, kind + "_fixtures")(out)
        for path in sorted(out.glob("*.ttf")):
            fonts[kind + "_" + path.stem] = path.read_bytes()
    return fonts


def mapping_fonts(tmp):
    """A main font of mapping pairs that lacks four sources, and a donor that has them."""
    pairs = PAIRS[:40]
    dropped = [s for s, _ in pairs[:4]]
    main = mapped_font(tmp / "mapped.ttf", pairs, drop_sources=dropped,
                       mismatch=pairs[5:6]).read_bytes()
    glyphs = [
        (".notdef", box_glyph(100, 0, 900, 1400)),
        ("simple", donor_fonts.hinted(donor_fonts.polygon(
            [(-1024, -3), (1023, 7), (1023, 1501), (5, 1499)]), b"\x2c")),
        ("part", donor_fonts.polygon([(0, 0), (0, 300), (301, 300), (301, 0)])),
        ("comp", donor_fonts.composite([donor_fonts.component("part", 100, -50),
                                        donor_fonts.component("simple", 700, 20)])),
        ("empty", Glyph()),
    ]
    cmap = dict(zip(dropped, ["simple", "comp", "simple", "empty"]))
    donor = donor_fonts.build_font_bytes(donor_fonts.compile_font(glyphs, cmap, upem=2048))
    return main, donor


def tables_of(data):
    try:
        font = TTFont(io.BytesIO(data), lazy=True)
        return {tag: font.reader[tag] for tag in font.reader.keys()}
    except Exception:  # a deliberately broken fixture
        return {}


def glyphs_of(data):
    tables = tables_of(data)
    if "glyf" not in tables or "loca" not in tables or "head" not in tables:
        return []
    try:
        offsets, _ = donor_fonts.loca_offsets(tables)
    except Exception:
        return []
    glyf = tables["glyf"]
    out = []
    for start, end in zip(offsets, offsets[1:]):
        if start < end <= len(glyf):
            out.append(glyf[start:end])
    # Composites first: they are the rarer shape.
    out.sort(key=lambda g: (len(g) < 2 or struct.unpack_from(">h", g)[0] >= 0, len(g)))
    return out[:GLYPHS_PER_FONT]


def write(out, harness, data):
    name = hashlib.sha1(data).hexdigest()[:16]
    (out / harness / name).write_bytes(data)


def main():
    logging.getLogger("fontTools").setLevel(logging.ERROR)  # subsetting notes on the real fonts
    out = Path(sys.argv[1])
    for harness in HARNESSES:
        (out / harness).mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp_name:
        tmp = Path(tmp_name)
        fonts = fixture_fonts(tmp)
        real = real_fonts()
        main_font, donor = mapping_fonts(tmp)
    fonts.update({"real_" + k: v for k, v in real.items()})
    fonts["mapped_main"] = main_font
    fonts["mapped_donor"] = donor

    mains = [v for k, v in fonts.items() if not k.startswith("donor")]
    donors = [v for k, v in fonts.items() if k.startswith("donor")]
    pairs = [pair_input(main_font, donor)]
    pairs += [pair_input(main_font, d) for d in donors]
    pairs += [pair_input(m, donor) for m in mains]
    if "ipag" in real and "gbsn" in real:
        pairs.append(pair_input(real["ipag"], real["gbsn"]))
    if "ipag" in real and "droid" in real:
        pairs.append(pair_input(real["ipag"], real["droid"]))
    if "gbsn" in real:
        pairs.append(pair_input(main_font, real["gbsn"]))

    for data in fonts.values():
        write(out, "build_font_fuzz", data)
        tables = tables_of(data)
        if "name" in tables:
            write(out, "name_table_fuzz", tables["name"])
        if "cmap" in tables:
            write(out, "cmap_fuzz", tables["cmap"])
        for glyph in glyphs_of(data):
            write(out, "glyph_fuzz", glyph)
    for data in pairs:
        for harness in ("analysis_fuzz", "build_font_donor_fuzz", "merge_donors_fuzz"):
            write(out, harness, data)
    for harness in HARNESSES:
        count = len(list((out / harness).iterdir()))
        print("%s: %d seeds" % (harness, count))


if __name__ == "__main__":
    main()
