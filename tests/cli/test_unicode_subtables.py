"""Only Unicode cmap subtables answer for a code point: fonts whose Macintosh subtable comes first
keep their Latin-1 glyphs, and the Macintosh subtable is carried over unchanged.

Expectations are read with fontTools from the input's own Unicode subtables.
"""
import struct
from pathlib import Path

import pytest
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import cmap_format_0

from conftest import arg, need, run_vemo
from cmap_fonts import read_tables
from fonts import build_ttf

SUNGTI = Path("/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf")
DROID = Path("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf")
UME = Path("/usr/share/fonts/truetype/horai-umefont/ume-tgo4.ttf")
DEJAVU = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
SMALL = "small"
MIDDLE_DOT, KATAKANA_DOT = 0xB7, 0x30FB


def small_mac_first(path):
    """A font whose cmap lists (1,0) format 0, then (3,1): the Mac table answers every byte,
    with other glyphs than the Windows table and a blank glyph for 0xB7."""
    build_ttf(path, {0x41: "A", MIDDLE_DOT: "middot", 0xB0: "degree", 0xE9: "eacute"},
              extra_glyphs=["blank", "mac"])
    font = TTFont(str(path))
    mac = cmap_format_0(0)
    mac.platformID, mac.platEncID, mac.language = 1, 0, 0
    mac.cmap = {b: "mac" for b in range(256)}
    mac.cmap.update({MIDDLE_DOT: "blank", 0xE9: "A", 0x41: "degree"})
    font["cmap"].tables = [t for t in font["cmap"].tables if (t.platformID, t.platEncID) == (3, 1)]
    font["cmap"].tables.insert(0, mac)
    font.save(str(path))
    return path


def raw_subtables(path):
    """{(platformID, encodingID): subtable bytes} of the cmap, by its length field."""
    cmap = read_tables(path)["cmap"]
    out = {}
    for i in range(struct.unpack_from(">H", cmap, 2)[0]):
        platform, encoding, offset = struct.unpack_from(">HHI", cmap, 4 + 8 * i)
        fmt = struct.unpack_from(">H", cmap, offset)[0]
        length = struct.unpack_from(">I" if fmt >= 8 else ">H", cmap, offset + (4 if fmt >= 8 else 2))[0]
        out[(platform, encoding)] = cmap[offset:offset + length]
    return out


def first_answers(font, records, code_points):
    """{code point: glyph id} from the first of the given subtables that maps it."""
    tables = [font["cmap"].getcmap(*ids) for ids in records]
    answers = {}
    for cp in code_points:
        for table in tables:
            if table is not None and cp in table.cmap:
                answers[cp] = font.getGlyphID(table.cmap[cp])
                break
    return answers


# name: main font, donors, extra options, the input's subtables that decide, code points checked.
CASES = {
    "small font, mac format 0 first": (SMALL, [], ["--allow-missing"], [(3, 1)], range(0x100)),
    "AR PL SungtiL GB with Droid Sans Fallback": (SUNGTI, [DROID], [], [(3, 1)], range(0x100)),
    "Ume Gothic": (UME, [], ["--allow-missing"], [(3, 1)], range(0x100)),
    "DejaVu Sans C1 controls": (DEJAVU, [], ["--allow-missing"],
                                [(0, 3), (0, 4), (3, 1), (3, 10)], range(0x80, 0xA0)),
}


@pytest.mark.parametrize("case", CASES)
def test_low_code_points_keep_their_unicode_glyphs(tmp_path, case):
    main, donors, extra, decide, code_points = CASES[case]
    if main == SMALL:
        main = small_mac_first(tmp_path / "small.ttf")
    need(main, *donors)
    out = tmp_path / "out.ttf"
    args = extra + ["--face-name", "VEMO Test", "--output", arg(out)]
    for donor in donors:
        args += ["--donor", arg(donor)]
    result = run_vemo(args + [arg(main)])
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")

    before, after = TTFont(str(main)), TTFont(str(out))
    expected = first_answers(before, decide, code_points)
    unicode_out = [(t.platformID, t.platEncID) for t in after["cmap"].tables
                   if t.platformID == 0 or (t.platformID, t.platEncID) in ((3, 1), (3, 10))]
    assert unicode_out
    for ids in unicode_out:
        got = first_answers(after, [ids], code_points)
        assert got == expected, ids
    # The Macintosh subtable differs from the Unicode ones here, and it is carried over as it was.
    mac = before["cmap"].getcmap(1, 0).cmap
    assert any(mac.get(cp) is not None and before.getGlyphID(mac[cp]) != expected.get(cp)
               for cp in code_points)
    assert raw_subtables(out)[(1, 0)] == raw_subtables(main)[(1, 0)]

    if MIDDLE_DOT in code_points and MIDDLE_DOT in expected:
        # The target of · shows the glyph of · in the Windows subtable.
        for ids in unicode_out:
            assert first_answers(after, [ids], [KATAKANA_DOT]) == {KATAKANA_DOT: expected[MIDDLE_DOT]}
