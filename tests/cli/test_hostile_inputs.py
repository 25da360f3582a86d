"""Damaged fonts as main font and as donor, in check and build mode: every run ends with
status 0 or 1, a failure has its error line, a failed build leaves nothing behind and a
published output is a font the tool reads again. The damage is a fixed, seeded set of byte
changes in single tables and of truncations, so every run sees the same cases."""
import random
import shutil
import struct
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest
from fontTools.ttLib.tables._g_l_y_f import Glyph

from cli_fonts import mapped_font, mapping_pairs
from conftest import outcome_faults, run_vemo, write_pair
from donor_fonts import compile_font, component, composite, hinted, polygon, write_tables
from fonts import box_glyph

PAIRS = mapping_pairs()
# The main font lacks these sources (U+00B7 and U+2014 among them); the donor supplies them.
DROPPED = [s for s, _ in PAIRS[:4]]
DEJAVU = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
SEED = 1103
CHANGES_PER_TABLE = 5
RUN_TIMEOUT = 120


def donor_tables():
    """Simple hinted, composite and empty glyphs at 2048 units, so that copying rescales."""
    glyphs = [
        (".notdef", box_glyph(100, 0, 900, 1400)),
        ("simple", hinted(polygon([(-1024, -3), (1023, 7), (1023, 1501), (5, 1499)]), b"\x2c")),
        ("part", polygon([(0, 0), (0, 300), (301, 300), (301, 0)])),
        ("comp", composite([component("part", 100, -50), component("simple", 700, 20)])),
        ("empty", Glyph()),
    ]
    cmap = dict(zip(DROPPED, ["simple", "comp", "simple", "empty"]))
    return compile_font(glyphs, cmap, upem=2048)


def table_spans(data):
    count = struct.unpack_from(">H", data, 4)[0]
    spans = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack_from(">4sLLL", data, 12 + 16 * i)
        spans[tag.decode("latin-1")] = (offset, length)
    return spans


def changed_in_table(data, tag, rng):
    """One to eight bytes of the table flipped or set to an extreme value."""
    offset, length = table_spans(data)[tag]
    out = bytearray(data)
    for _ in range(rng.choice([1, 2, 4, 8])):
        at = offset + rng.randrange(length)
        if rng.random() < 0.5:
            out[at] ^= 1 << rng.randrange(8)
        else:
            out[at] = rng.choice([0x00, 0x7F, 0x80, 0xFF])
    return bytes(out)


def cut_points(data):
    """Lengths that end the file inside the header, the directory and the middle of tables."""
    spans = table_spans(data)
    inside = [offset + length // 2 for tag, (offset, length) in sorted(spans.items())
              if tag in ("cmap", "glyf", "loca", "name", "hmtx", "OS/2")]
    return sorted({0, 3, 11, 12, 40, *inside, len(data) - 1})


@pytest.fixture(scope="module")
def fonts(tmp_path_factory):
    d = tmp_path_factory.mktemp("hostile")
    main = mapped_font(d / "main.ttf", PAIRS[:40], drop_sources=DROPPED).read_bytes()
    write_tables(d / "donor.ttf", donor_tables())
    return {"main": main, "donor": (d / "donor.ttf").read_bytes()}


def run_bounded(args, cwd):
    """The finished run, or None when it did not end in time."""
    try:
        return run_vemo(args, cwd=cwd, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None


def run_case(directory, main, donor):
    """Check and build of one damaged pair; gives the faults found, as texts."""
    write_pair(directory, main, donor)
    (directory / "out").mkdir()
    output = str(Path("out") / "new.ttf")
    check = run_bounded(["--check", "--donor", "donor.ttf", "main.ttf"], directory)
    build = run_bounded(["--face-name", "Hostile", "--allow-missing", "--donor", "donor.ttf",
                         "--output", output, "main.ttf"], directory)
    faults = (outcome_faults("check", check, RUN_TIMEOUT) +
              outcome_faults("build", build, RUN_TIMEOUT))
    left = sorted(p.name for p in (directory / "out").iterdir())
    if build is not None and build.returncode == 1 and left:
        faults.append("failed build left %s" % left)
    if build is not None and build.returncode == 0:
        if left != ["new.ttf"]:
            faults.append("published build left %s" % left)
        else:
            again = run_bounded(["--check", output], directory)
            if again is None or again.returncode != 0:
                faults.append("output not readable again: %r" % (again and again.stderr))
    shutil.rmtree(directory)
    return faults


def run_all(tmp_path, cases):
    with ThreadPoolExecutor() as pool:
        results = pool.map(lambda item: (item[0], run_case(tmp_path / str(item[0]), *item[1])),
                           enumerate(cases))
        faults = ["case %d: %s" % (i, f) for i, found in results for f in found]
    assert not faults, "\n".join(faults)


def test_undamaged_pair_reaches_the_donor_merge(fonts, tmp_path):
    # Without this the damaged cases would not exercise glyph copying at all.
    (tmp_path / "main.ttf").write_bytes(fonts["main"])
    (tmp_path / "donor.ttf").write_bytes(fonts["donor"])
    result = run_vemo(["--face-name", "Hostile", "--allow-missing", "--donor", "donor.ttf",
                       "--output", "new.ttf", "main.ttf"], cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert b"[build] donor_mappings_filled=4\n" in result.stdout
    assert b"[build] donor_glyphs_added=4\n" in result.stdout


@pytest.mark.parametrize("role", ["main", "donor"])
@pytest.mark.parametrize("tag", ["cmap", "glyf", "loca", "name", "head", "hhea", "hmtx", "maxp"])
def test_changed_table_bytes(fonts, tmp_path, role, tag):
    rng = random.Random("%d %s %s" % (SEED, role, tag))
    cases = []
    for _ in range(CHANGES_PER_TABLE):
        damaged = changed_in_table(fonts[role], tag, rng)
        cases.append((damaged, fonts["donor"]) if role == "main" else (fonts["main"], damaged))
    run_all(tmp_path, cases)


@pytest.mark.parametrize("role", ["main", "donor"])
def test_truncated_small_fonts(fonts, tmp_path, role):
    cases = []
    for length in cut_points(fonts[role]):
        cut = fonts[role][:length]
        cases.append((cut, fonts["donor"]) if role == "main" else (fonts["main"], cut))
    run_all(tmp_path, cases)


@pytest.mark.parametrize("role", ["main", "donor"])
def test_truncated_real_font(fonts, tmp_path, role):
    # As donor, DejaVu Sans supplies U+00B7 and U+2014, so the merge reads its glyphs.
    if not DEJAVU.exists():
        pytest.skip("font package not installed: %s" % DEJAVU)
    real = DEJAVU.read_bytes()
    cases = []
    for length in cut_points(real):
        cut = real[:length]
        cases.append((cut, fonts["donor"]) if role == "main" else (fonts["main"], cut))
    run_all(tmp_path, cases)
