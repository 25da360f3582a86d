"""Whole builds of real fonts from Debian packages, checked against fontTools and FreeType.

IPA Gothic (2048 units per em) lacks most of the Chinese sources; AR PL SungtiL GB (1024)
supplies most of them and Droid Sans Fallback (256) the rest. Every expectation is computed
here from the input fonts (e2e_real_fonts), never from an earlier output of the tool. Each build
runs once per module and is shared by the tests that inspect it.
"""
import os
import shutil
import struct
import subprocess
from collections import namedtuple
from pathlib import Path
from types import SimpleNamespace

import pytest
from fontTools.ttLib import TTFont

from conftest import ROOT, arg, need, run_vemo
from e2e_real_fonts import (
    CODE_PAGE_932,
    GLYPH_DEPENDENT,
    Expectation,
    Glyphs,
    Renderer,
    copied_glyph_mismatches,
    font_cache,
    mapping_pairs,
    name_records,
    renamed_records,
    sfnt_checksum,
    table_tags,
)

IPA_GOTHIC = Path("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf")
SUNGTI = Path("/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf")
DROID = Path("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf")

PAIRS = mapping_pairs(ROOT)

Case = namedtuple("Case", "main extra donors face postscript")
# The face names take both Macintosh branches of the renaming: an ASCII name is written as is, a
# non-ASCII one as the PostScript name. Both real donors' units per em divide IPA Gothic's 2048,
# so their copies scale exactly; the IPA_1000 case (IPA Gothic relabelled as 1000 units per em)
# makes the copies meet rounding ties of both signs.
IPA_1000 = "ipa-gothic-1000"
CASES = {
    "sungti-allow-missing": Case(IPA_GOTHIC, ["--allow-missing"], (SUNGTI,), "Vemo Sans",
                                 "VemoSans"),
    "sungti-droid": Case(IPA_GOTHIC, [], (SUNGTI, DROID), "维摩黑体 Vemo-2.0", "Vemo-2.0"),
    "ipa1000-sungti-droid": Case(IPA_1000, [], (SUNGTI, DROID), "Vemo 1000", "Vemo1000"),
}
EXACT = [name for name, case in CASES.items() if case.main != IPA_1000]
FULL = "sungti-droid"

# The tables the build writes itself; every other table must be the input's, byte for byte.
REBUILT = {"cmap", "name", "OS/2", "glyf", "loca", "head", "hhea", "hmtx", "maxp", "post"}


def text(data):
    return data.decode("utf-8").replace("\r\n", "\n")


def build_args(extra, donors, face, font, output=None):
    args = list(extra) + ["--face-name", face]
    if output is not None:
        args += ["--output", arg(output)]
    for donor in donors:
        args += ["--donor", arg(donor)]
    return args + [arg(font)]


def expected_stdout(expect, input_path, output_path, face, output_bytes):
    report = expect.report(arg(input_path), arg(output_path), face, output_bytes)
    lines = expect.announcement_lines() + expect.coverage_lines() + [""]
    lines += ["[build] %s=%s" % item for item in report]
    return "\n".join(lines) + "\n\n生成完成。\n"


@pytest.fixture(scope="module")
def fonts():
    return font_cache()


def relabel_units_per_em(source, path, units):
    """A copy of source whose head says another unitsPerEm; nothing else changes."""
    data = bytearray(source.read_bytes())
    count = struct.unpack_from(">H", data, 4)[0]
    for i in range(count):
        tag, _, offset, _ = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        if tag == b"head":
            struct.pack_into(">H", data, offset + 18, units)
    path.write_bytes(bytes(data))
    return path


@pytest.fixture(scope="module")
def build(tmp_path_factory, fonts):
    """case name -> the finished build: the run, the output and the expectation for it."""
    done = {}

    def get(name):
        if name not in done:
            case = CASES[name]
            need(IPA_GOTHIC, *case.donors)
            work = tmp_path_factory.mktemp(name.replace("-", "_"))
            main = case.main
            if main == IPA_1000:
                main = relabel_units_per_em(IPA_GOTHIC, work / "ipag1000.ttf", 1000)
            out = work / "out.ttf"
            result = run_vemo(build_args(case.extra, case.donors, case.face, main, out))
            assert result.returncode == 0, text(result.stderr)
            done[name] = SimpleNamespace(
                result=result, main=main, out=out, face=case.face, font=TTFont(str(out)),
                lookup=fonts(out)[1], expect=Expectation(PAIRS, main, case.donors, fonts))
        return done[name]

    return get


def test_missing_glyphs_are_refused_without_a_console(vemo, tmp_path, fonts):
    need(IPA_GOTHIC, SUNGTI)
    expect = Expectation(PAIRS, IPA_GOTHIC, [SUNGTI], fonts)
    # The refusal is only interesting when SungtiL GB leaves more than a listing's worth.
    assert len(expect.remaining) > 20 and expect.supplier
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    result = vemo(build_args([], [SUNGTI], "Vemo", IPA_GOTHIC, out_dir / "out.ttf"))
    assert result.returncode == 1
    assert text(result.stdout) == "\n".join(
        expect.announcement_lines() + expect.coverage_lines()) + "\n"
    assert text(result.stderr) == "\n[error] " + expect.still_missing_message() + "\n"
    assert list(out_dir.iterdir()) == []


def test_allow_missing_leaves_unsupplied_targets_as_they_were(build):
    b = build("sungti-allow-missing")
    expect = b.expect
    assert expect.remaining
    assert "\n[build] missing_source=%d\n" % len(expect.remaining) in text(b.result.stdout)
    changed = [(s, t) for s, t in expect.remaining
               if (b.lookup.glyph(s), b.lookup.glyph(t))
               != (expect.main_lookup.glyph(s), expect.main_lookup.glyph(t))]
    assert changed == []


@pytest.mark.parametrize("case", CASES)
def test_report_matches_the_independent_computation(build, case):
    b = build(case)
    assert b.result.stderr == b""
    assert text(b.result.stdout) == expected_stdout(
        b.expect, b.main, b.out, b.face, b.out.stat().st_size)


def test_full_build_fills_every_source_from_both_donors(build):
    """The full build is the one the report and glyph tests above rely on to cover both donors,
    both rescaling factors and the dropped vertical tables."""
    b = build(FULL)
    expect = b.expect
    assert not expect.remaining
    assert set(expect.supplier.values()) == {0, 1}
    assert {"vhea", "vmtx"} <= set(table_tags(IPA_GOTHIC.read_bytes()))


@pytest.mark.parametrize("case", CASES)
def test_every_target_shows_its_source_glyph(build, case):
    b = build(case)
    expect = b.expect
    main_glyphs = expect.main["maxp"].numGlyphs
    unresolved = set(expect.remaining)
    wrong = []
    for source, target in PAIRS:
        if (source, target) in unresolved:
            continue
        gid = b.lookup.glyph(source)
        if source in expect.supplier:
            ok = gid is not None and gid >= main_glyphs
        else:
            ok = gid == expect.main_lookup.glyph(source)
        if not ok or b.lookup.glyph(target) != gid:
            wrong.append((hex(source), hex(target), gid, b.lookup.glyph(target)))
    assert wrong == []


@pytest.mark.parametrize("case", CASES)
def test_copied_glyphs_are_the_donor_glyphs_rescaled(build, case):
    b = build(case)
    expect = b.expect
    out = Glyphs(b.font)
    main = Glyphs(expect.main)
    ids = {}  # donor index -> {donor glyph id: output glyph id}
    problems = []
    for source, index in expect.supplier.items():
        donor = Glyphs(expect.donors[index][0])
        problems += copied_glyph_mismatches(out, b.lookup.glyph(source), donor,
                                            expect.donor_gid(source), ids.setdefault(index, {}))
    assert problems == []
    # The added glyphs are exactly these copies: one output glyph per donor glyph, no others.
    added = [gid for per_donor in ids.values() for gid in per_donor.values()]
    main_count = expect.main["maxp"].numGlyphs
    assert sorted(added) == list(range(main_count, b.font["maxp"].numGlyphs))
    # The main font's glyphs keep their bytes and metrics.
    in_loca, out_loca = expect.main["loca"], b.font["loca"]
    in_glyf = expect.main.reader["glyf"]
    out_glyf = b.font.reader["glyf"]
    changed = [g for g in range(main_count)
               if in_glyf[in_loca[g]:in_loca[g + 1]] != out_glyf[out_loca[g]:out_loca[g + 1]]
               or main.metric(g) != out.metric(g)]
    assert changed == []


def test_relabelled_case_meets_rounding_ties_of_both_signs(build):
    """Without ties, the copy comparison above could not tell halves rounded away from zero from
    other rounding rules."""
    expect = build("ipa1000-sungti-droid").expect
    main_upem = expect.main["head"].unitsPerEm
    assert main_upem == 1000
    tie_signs = set()
    for index, gids in expect.copied_per_donor().items():
        donor = Glyphs(expect.donors[index][0])
        for gid in gids:
            glyph = donor.glyph(gid)
            if glyph.numberOfContours > 0:
                tie_signs.update(v > 0 for point in glyph.coordinates for v in point
                                 if 2 * (v * main_upem % donor.upem) == donor.upem)
    assert tie_signs == {True, False}


@pytest.mark.parametrize("case", CASES)
def test_other_tables_are_copied_and_os2_declares_shift_jis(build, case):
    b = build(case)
    data, original = b.out.read_bytes(), b.main.read_bytes()
    before, after = table_tags(original), table_tags(data)
    dropped = set(GLYPH_DEPENDENT) | {"DSIG"}
    assert after == sorted((t for t in before if t not in dropped),
                           key=lambda t: t.encode("latin-1"))
    main = b.expect.main
    copied = [t for t in after if t not in REBUILT and b.font.reader[t] != main.reader[t]]
    assert copied == []
    os2 = bytearray(main.reader["OS/2"])
    struct.pack_into(">I", os2, 78, struct.unpack_from(">I", os2, 78)[0] | CODE_PAGE_932)
    assert b.font.reader["OS/2"] == bytes(os2)
    assert b.font["OS/2"].ulCodePageRange1 & CODE_PAGE_932
    post = main.reader["post"]
    assert b.font.reader["post"] == b"\x00\x03\x00\x00" + post[4:32]


@pytest.mark.parametrize("case", CASES)
def test_names_carry_the_face_name(build, case):
    b = build(case)
    expected, _, _ = renamed_records(name_records(b.expect.main), b.face)
    assert name_records(b.font) == expected
    windows = {r[3]: r[4].decode("utf-16-be") for r in name_records(b.font) if r[0] == 3}
    assert windows[1] == windows[4] == b.face
    assert windows[3] == b.face + ":VEMO"
    assert windows[6] == CASES[case].postscript


@pytest.mark.parametrize("case", CASES)
def test_whole_file_checksum_is_the_magic_number(build, case):
    assert sfnt_checksum(build(case).out.read_bytes()) == 0xB1B0AFBA


@pytest.mark.parametrize("case", CASES)
def test_ots_sanitize_accepts_the_output(build, case, tmp_path):
    if shutil.which("ots-sanitize") is None:
        pytest.skip("opentype-sanitizer not installed")
    result = subprocess.run(["ots-sanitize", str(build(case).out), str(tmp_path / "clean.ttf")],
                            capture_output=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("case", EXACT)
def test_targets_render_like_their_sources(build, case):
    """Every resolved target of the output, drawn through FreeType's own charmap choice, gives
    the bitmap of its source drawn from the font that supplied the glyph. All entries are
    rendered (a few seconds). At 64 pixels per em one unit is 1/32, 1/16 and 1/4 pixel for
    2048, 1024 and 256 units per em, exact in FreeType's fixed-point arithmetic, so a correct
    copy renders identically, bit for bit, without hinting on either side."""
    b = build(case)
    expect = b.expect
    size = 64
    output = Renderer(b.out, size)
    main = Renderer(IPA_GOTHIC, size)
    donors = [Renderer(p, size) for p in CASES[case].donors]
    unresolved = set(expect.remaining)
    differ, blank = [], []
    for source, target in PAIRS:
        if (source, target) in unresolved:
            continue
        if source in expect.supplier:
            reference = donors[expect.supplier[source]].by_gid(expect.donor_gid(source))
        else:
            reference = main.by_gid(expect.main_lookup.glyph(source))
        # Every source is a visible character: an empty reference means a wrong glyph id.
        if not any(reference[-1]):
            blank.append(hex(source))
        drawn = output.by_char(target)
        if drawn != reference:
            differ.append((hex(source), hex(target), drawn[:6], reference[:6]))
    assert blank == []
    assert differ == []


def test_default_output_lands_beside_the_input_and_is_never_overwritten(vemo, tmp_path, build):
    full = build(FULL)
    font = tmp_path / "MyFont.ttf"
    shutil.copyfile(IPA_GOTHIC, font)
    args = build_args([], CASES[FULL].donors, full.face, font)
    first = vemo(args)
    assert first.returncode == 0, text(first.stderr)
    output = tmp_path / "MyFont_vemo.ttf"
    assert sorted(os.listdir(tmp_path)) == ["MyFont.ttf", "MyFont_vemo.ttf"]
    assert "\n[build] output=%s\n" % arg(output) in text(first.stdout)
    # Same input bytes, donors and face name as the shared full build: the same font.
    assert output.read_bytes() == full.out.read_bytes()

    second = vemo(args)
    assert second.returncode == 1
    assert text(second.stderr) == (
        "\n[error] output already exists; refusing to overwrite: " + arg(output) + "\n")
    assert "[build]" not in text(second.stdout)
    assert output.read_bytes() == full.out.read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["MyFont.ttf", "MyFont_vemo.ttf"]
