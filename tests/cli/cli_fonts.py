"""Fonts measured against the built-in mapping, for the command-line tests."""
import json
from pathlib import Path

from fontTools.ttLib import TTFont

from fonts import build_ttf

ROOT = Path(__file__).resolve().parents[2]


def mapping_pairs():
    """The (source, target) code points of data/mapping.json, ascending by source."""
    data = json.loads((ROOT / "data" / "mapping.json").read_text(encoding="utf-8"))
    return sorted((ord(s), ord(t)) for s, t in data.items())


def display(cp):
    return "%s(U+%04X)" % (chr(cp), cp)


def example(pair):
    return display(pair[0]) + " -> " + display(pair[1])


def mapped_font(path, pairs, drop_sources=(), mismatch=(), family="Test Sans"):
    """A font in which each target shows its source's glyph, except that the sources in
    drop_sources have no glyph and the targets of the pairs in mismatch have their own glyph."""
    drop, odd = set(drop_sources), set(mismatch)
    cmap = {}
    for source, target in pairs:
        name = "src%04X" % source
        if source not in drop:
            cmap[source] = name
        cmap[target] = ("tgt%04X" % target) if (source, target) in odd else name
    return build_ttf(path, cmap, family=family)


def donor_font(path, sources, upem=1000):
    return build_ttf(path, {cp: "d%04X" % cp for cp in sources}, upem=upem, family="Donor")


def glyph_id(path, cp):
    font = TTFont(str(path))
    return font.getGlyphID(font.getBestCmap()[cp])
