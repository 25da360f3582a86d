"""vemo_font's build written with fontTools, as the benchmark's point of comparison.

Loads the font, maps every target of the built-in table to its source's glyph (copying the
glyphs the font lacks, with their components, from the donors: rescaled to the font's units per
em, instructions dropped), renames the face, declares code page 932 and saves with a flush.
Sources that neither the font nor a donor has are left out, as --allow-missing does.

usage: fonttools_job.py [--donor FONT]... --face-name NAME --output OUT [--mapping JSON] FONT
"""
import argparse
import copy
import json
import os
from pathlib import Path

from fontTools.misc.roundTools import otRound
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import ttProgram
from fontTools.ttLib.tables._g_l_y_f import GlyphCoordinates

MAPPING = Path(__file__).resolve().parents[1] / "data" / "mapping.json"
# Tables indexed by glyph id that the copy would leave stale.
GLYPH_DEPENDENT = ("vhea", "vmtx", "hdmx", "LTSH", "sbix", "DSIG")
JAPAN_CODE_PAGE_BIT = 17  # ulCodePageRange1: 932


def unicode_subtables(font):
    return [t for t in font["cmap"].tables if t.isUnicode() and t.format in (4, 12)]


def live_glyph(best, cp):
    name = best.get(cp)
    return name if name not in (None, ".notdef") else None


class DonorCopy:
    """Copies donor glyphs into the font under new names, each once."""

    def __init__(self, font, donor):
        self.font = font
        self.donor = donor
        self.scale = font["head"].unitsPerEm / donor["head"].unitsPerEm
        self.best = donor.getBestCmap()
        self.copied = {}

    def s(self, v):
        return otRound(v * self.scale)

    def copy(self, name):
        if name in self.copied:
            return self.copied[name]
        glyf = self.font["glyf"]
        glyph = copy.deepcopy(self.donor["glyf"][name])
        if glyph.isComposite():
            for component in glyph.components:
                component.glyphName = self.copy(component.glyphName)
                if hasattr(component, "x"):
                    component.x, component.y = self.s(component.x), self.s(component.y)
        elif glyph.numberOfContours > 0:
            glyph.coordinates = GlyphCoordinates(
                [(self.s(x), self.s(y)) for x, y in glyph.coordinates])
        if hasattr(glyph, "xMin"):
            glyph.xMin, glyph.yMin = self.s(glyph.xMin), self.s(glyph.yMin)
            glyph.xMax, glyph.yMax = self.s(glyph.xMax), self.s(glyph.yMax)
        if hasattr(glyph, "program"):
            glyph.program = ttProgram.Program()
            glyph.program.fromBytecode(b"")
        new_name = "vemo%05d" % len(glyf.glyphOrder)
        glyf[new_name] = glyph
        advance, lsb = self.donor["hmtx"][name]
        self.font["hmtx"][new_name] = (self.s(advance), self.s(lsb))
        self.copied[name] = new_name
        return new_name


def run(font_path, donors, face_name, output, mapping_path):
    pairs = json.loads(Path(mapping_path).read_text(encoding="utf-8"))
    font = TTFont(font_path)
    best = font.getBestCmap()
    copies = [DonorCopy(font, TTFont(d)) for d in donors]
    assignments = {}
    for source, target in pairs.items():
        s, t = ord(source), ord(target)
        glyph = live_glyph(best, s)
        for donor in copies:
            if glyph is not None:
                break
            donor_glyph = live_glyph(donor.best, s)
            if donor_glyph is not None:
                glyph = donor.copy(donor_glyph)
        if glyph is not None:
            assignments[s] = glyph
            assignments[t] = glyph
    for table in unicode_subtables(font):
        table.cmap.update(assignments)

    if any(d.copied for d in copies):
        for tag in GLYPH_DEPENDENT:
            if tag in font:
                del font[tag]
        if "post" in font:
            font["post"].formatType = 3.0
    name = font["name"]
    for record in list(name.names):
        if record.nameID in (1, 4, 16):
            name.setName(face_name, record.nameID, record.platformID, record.platEncID,
                         record.langID)
        elif record.nameID == 6:
            name.setName(face_name.replace(" ", ""), 6, record.platformID, record.platEncID,
                         record.langID)
    font["OS/2"].ulCodePageRange1 |= 1 << JAPAN_CODE_PAGE_BIT

    with open(output, "wb") as out:
        font.save(out)
        out.flush()
        os.fsync(out.fileno())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("font")
    parser.add_argument("--donor", action="append", default=[])
    parser.add_argument("--face-name", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--mapping", default=str(MAPPING))
    a = parser.parse_args()
    run(a.font, a.donor, a.face_name, a.output, a.mapping)


if __name__ == "__main__":
    main()
