"""Donor glyphs from real CJK fonts through the whole tool, checked with fontTools and OTS.

The main font has none of the mapping's sources; AR PL SungtiL GB (1024 units per em) and
Droid Sans Fallback (256, many composite glyphs) supply them. Every target of the output must
show its source's donor glyph, rescaled point by point to the main font's units per em
(tests/fixtures/donor_check.py), and ots-sanitize must accept the output.
"""
import subprocess
import sys
from pathlib import Path

import pytest
from fontTools.ttLib import TTFont

from conftest import ROOT, under_wine
from cli_fonts import mapping_pairs
from fonts import build_ttf

sys.path.insert(0, str(ROOT / "tests" / "fixtures"))
from donor_check import lookup  # noqa: E402

SUNGTI = Path("/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf")
DROID = Path("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf")
CHECKER = ROOT / "tests" / "fixtures" / "donor_check.py"


def arg(path):
    """The path as the tool is given it."""
    return "Z:" + str(path).replace("/", "\\") if under_wine() else str(path)


def report_of(stdout):
    lines = stdout.decode("utf-8").splitlines()
    return dict(line[len("[build] "):].split("=", 1) for line in lines
                if line.startswith("[build] "))


@pytest.mark.parametrize("upem", [1000, 2048])
def test_real_donor_glyphs_survive_the_build(tmp_path, vemo, upem):
    for path in (SUNGTI, DROID):
        if not path.exists():
            pytest.skip("font package not installed: %s" % path)
    main = build_ttf(tmp_path / "main.ttf", {0x41: "A"}, upem=upem)
    out = tmp_path / "out.ttf"
    result = vemo(["--donor", arg(SUNGTI), "--donor", arg(DROID), "--face-name", "Vemo Merge",
                   "-o", arg(out), arg(main)])
    assert result.returncode == 0, result.stderr.decode("utf-8")

    pairs = mapping_pairs()
    report = report_of(result.stdout)
    assert report["missing_source"] == "0"
    assert report["donor_fonts_used"] == "2"
    assert report["donor_scaled_fonts"] == "2"
    assert report["donor_mappings_filled"] == str(len(pairs))
    assert report["post_converted_to_v3"] == "true"
    assert report["glyph_dependent_tables_removed"] == "none"
    # gbsn00lp carries instructions on its glyphs; Droid's composites add components.
    assert int(report["donor_hints_stripped"]) > 0
    assert int(report["donor_glyphs_added"]) > len(pairs)

    # Each target shows its source's glyph; the donor is the first whose cmap has the source.
    output = TTFont(str(out))
    out_cmap = output.getBestCmap()
    donors = [TTFont(str(SUNGTI)), TTFont(str(DROID))]
    filled = tmp_path / "filled.txt"
    with open(filled, "w") as fh:
        for source, target in pairs:
            index = 0 if lookup(donors[0], source) else 1
            fh.write("%d %d %d\n" % (source, output.getGlyphID(out_cmap[target]), index))

    check = subprocess.run([sys.executable, str(CHECKER), str(out), str(main), str(filled),
                            str(SUNGTI), str(DROID)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    assert check.stdout.startswith("checked %d code points, %s glyphs" % (
        len(pairs), report["donor_glyphs_added"])), check.stdout
    ots = subprocess.run(["ots-sanitize", str(out)], capture_output=True, text=True)
    assert ots.returncode == 0, ots.stdout + ots.stderr
