"""Check mode on real fonts from Debian packages, against an independent computation.

The expected report is computed here with fontTools: each subtable decoded by fontTools, the
first Unicode encoding record (in table order) whose subtable answers with a glyph below
maxp.numGlyphs decides, glyph 0 included, and a format 4 glyph-array entry of 0 is no answer
(cmap_fonts.Lookup). fontTools' getBestCmap
follows another rule (it prefers Windows Unicode subtables and drops glyph 0), so it is not
used for the expectation.
"""
import json
import struct
from pathlib import Path

import pytest
from fontTools.ttLib import TTFont

from cmap_fonts import Lookup, read_tables, write_tables
from conftest import ROOT, arg, need

IPA_GOTHIC = Path("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf")
SUNGTI = Path("/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf")
DROID = Path("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf")
DEJAVU = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
MICRO_HEI = Path("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc")

COLLECTION = ("TrueType Collections (.ttc/.otc) are not supported; "
              "extract a single font face first")


def mapping():
    """(source, target) pairs of the built-in table, ascending by source."""
    data = json.loads((ROOT / "data" / "mapping.json").read_text(encoding="utf-8"))
    return sorted((ord(s), ord(t)) for s, t in data.items())


def example(source, target):
    return "%s(U+%04X) -> %s(U+%04X)" % (chr(source), source, chr(target), target)


_lookups = {}


def lookup(path):
    if path not in _lookups:
        _lookups[path] = Lookup(TTFont(str(path)))
    return _lookups[path]


def expected_report(font, donors=()):
    """The check report's lines, computed from the fonts' cmaps."""
    pairs = mapping()
    main = lookup(font)
    counts = dict(exact=0, mismatched=0, missing_source=0, missing_target=0)
    missing_examples, mismatch_examples = [], []
    missing = []
    for source, target in pairs:
        s, t = main.glyph(source), main.glyph(target)
        if not s:
            counts["missing_source"] += 1
            missing.append((source, target))
            missing_examples.append(example(source, target))
        elif not t:
            counts["missing_target"] += 1
        elif s == t:
            counts["exact"] += 1
        else:
            counts["mismatched"] += 1
            mismatch_examples.append(
                "%s source_gid=%d target_gid=%d" % (example(source, target), s, t))
    lines = ["[check] input=" + arg(font), "[check] mapping_entries=%d" % len(pairs)]
    lines += ["[check] %s=%d" % (k, counts[k])
              for k in ("exact", "mismatched", "missing_source", "missing_target")]
    lines += ["[warning] missing_source=" + e for e in missing_examples[:20]]
    lines += ["[warning] mismatch=" + e for e in mismatch_examples[:20]]
    if donors:
        remaining = missing
        for donor in donors:
            covers = lookup(donor).has_glyph
            remaining = [pair for pair in remaining if not covers(pair[0])]
        lines += [
            "[check] donor_fonts=%d" % len(donors),
            "[check] donor_covered_source=%d" % (len(missing) - len(remaining)),
            "[check] donor_remaining_source=%d" % len(remaining),
        ]
        lines += ["[warning] donor_remaining_source=" + example(*p) for p in remaining[:20]]
    return lines, counts


def run_check(vemo, font, donors=()):
    args = ["--check"]
    for donor in donors:
        args += ["--donor", arg(donor)]
    return vemo(args + [arg(font)])


def report_lines(result):
    return result.stdout.decode("utf-8").replace("\r\n", "\n").split("\n")[:-1]


@pytest.mark.parametrize("font", [IPA_GOTHIC, SUNGTI, DROID, DEJAVU],
                         ids=["ipa-gothic", "sungti", "droid", "dejavu"])
def test_check_report_matches_the_independent_lookup(vemo, font):
    need(font)
    result = run_check(vemo, font)
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    assert result.stderr == b""
    expected, counts = expected_report(font)
    assert report_lines(result) == expected
    assert sum(counts.values()) == len(mapping())


def test_fonts_exercise_every_class():
    """The real fonts between them put entries in all four classes, so the comparison above
    checks more than one count."""
    need(IPA_GOTHIC, SUNGTI, DROID, DEJAVU)
    totals = dict(exact=0, mismatched=0, missing_source=0, missing_target=0)
    for font in (IPA_GOTHIC, SUNGTI, DROID, DEJAVU):
        for key, value in expected_report(font)[1].items():
            totals[key] += value
    assert all(totals.values()), totals


def test_mac_format0_first_is_not_asked_for_the_middle_dot():
    """AR PL SungtiL GB lists a Macintosh format 0 subtable before its Windows one; U+00B7
    takes the Windows glyph, not the Macintosh byte at 0xB7: the report comparison above covers
    the rule on a real font."""
    need(SUNGTI)
    font = TTFont(str(SUNGTI))
    raw = font.reader["cmap"]
    platform, encoding, offset = struct.unpack_from(">HHI", raw, 4)
    assert (platform, encoding, struct.unpack_from(">H", raw, offset)[0]) == (1, 0, 0)
    mac_byte = raw[offset + 6 + 0xB7]
    windows = font.getGlyphID(font["cmap"].getcmap(3, 1).cmap[0xB7])
    assert mac_byte != windows
    assert lookup(SUNGTI).glyph(0xB7) == windows


@pytest.fixture(scope="module")
def sungti_with_katakana_dot(tmp_path_factory):
    """AR PL SungtiL GB whose Windows subtable also maps U+30FB to the Windows glyph of
    U+00B7; every other table is kept byte for byte."""
    need(SUNGTI)
    font = TTFont(str(SUNGTI))
    windows = font["cmap"].getcmap(3, 1)
    windows.cmap[0x30FB] = windows.cmap[0xB7]
    tables = read_tables(SUNGTI)
    tables["cmap"] = font["cmap"].compile(font)
    path = tmp_path_factory.mktemp("sungti") / "sungti_dot.ttf"
    write_tables(path, tables)
    return path


def test_windows_record_makes_the_middle_dot_exact_on_a_real_font(vemo, sungti_with_katakana_dot):
    """The Windows record answers U+00B7 and U+30FB with one glyph: the entry is exact, though
    the Macintosh record listed first has another glyph at 0xB7."""
    font = sungti_with_katakana_dot
    result = run_check(vemo, font)
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    expected, _ = expected_report(font)
    assert report_lines(result) == expected
    assert [line for line in expected if "U+00B7" in line] == []
    assert lookup(font).glyph(0xB7) == lookup(font).glyph(0x30FB)
    assert report_lines(result)[2] == "[check] exact=%d" % (
        int(report_lines(run_check(vemo, SUNGTI))[2].split("=")[1]) + 1)


@pytest.mark.parametrize("donors", [(SUNGTI, DROID), (DROID, SUNGTI), (DEJAVU, SUNGTI, DROID)],
                         ids=["sungti-droid", "droid-sungti", "dejavu-sungti-droid"])
def test_donor_coverage_matches_the_independent_lookup(vemo, donors):
    need(IPA_GOTHIC, *donors)
    result = run_check(vemo, IPA_GOTHIC, donors)
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    expected, counts = expected_report(IPA_GOTHIC, donors)
    assert counts["missing_source"] > 20
    assert report_lines(result) == expected


def test_collection_input_is_refused_before_any_line(vemo):
    need(MICRO_HEI)
    result = run_check(vemo, MICRO_HEI)
    assert result.returncode == 1
    assert result.stdout == b""
    assert result.stderr.decode("utf-8").replace("\r\n", "\n") == "\n[error] " + COLLECTION + "\n"


def test_collection_donor_is_refused_after_the_report(vemo):
    need(IPA_GOTHIC, SUNGTI, MICRO_HEI)
    result = run_check(vemo, IPA_GOTHIC, (SUNGTI, MICRO_HEI))
    assert result.returncode == 1
    expected, _ = expected_report(IPA_GOTHIC)
    assert report_lines(result) == expected
    assert result.stderr.decode("utf-8").replace("\r\n", "\n") == (
        "\n[error] donor " + arg(MICRO_HEI) + " is not a supported font: " + COLLECTION + "\n")
