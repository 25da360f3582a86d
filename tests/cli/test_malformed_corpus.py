"""The malformed-font corpus (tools/gen_malformed_corpus.py) in check and build mode: every
run ends with status 0 or 1, a failure has its error line and leaves no file under the output
name, no run leaves a temporary file, and a published font is one that the tool reads again
and ots-sanitize accepts (unless ots-sanitize finds the same tables damaged in the main font,
tables the tool passes on; see carried_over). Main-font cases run as the main font beside the
valid donor, donor cases as the donor beside the valid main font, CFF cases alone (a CFF main
takes no donor). Under Wine a fixed every-Nth selection of the cases runs, to bound the time."""
import os
import re
import shutil
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from cmap_fonts import read_tables, write_tables
from conftest import ROOT, outcome_faults, run_vemo, under_wine, write_pair

sys.path.insert(0, str(ROOT / "tools"))
import gen_malformed_corpus as corpus  # noqa: E402

# Sanitizer builds run slower by about VEMO_SLOW_FACTOR.
RUN_TIMEOUT = 60 * float(os.environ.get("VEMO_SLOW_FACTOR") or 1)
WINE_EVERY = 4
OUTPUT = "new.ttf"


@pytest.fixture(scope="module")
def generated():
    return corpus.corpus()


def selected(cases, base):
    names = sorted(n for n in cases if n.startswith(base + "."))
    return names[::WINE_EVERY] if under_wine() else names


def run_once(args, cwd):
    try:
        return run_vemo(args, cwd=cwd, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None


def run_bounded(args, cwd):
    """The finished run, or None when it did not end in time. Under Wine, with a dozen starts
    at once, a start now and then stalls or ends without the program having said anything;
    such a run is made once more, and a fault that repeats is the program's."""
    result = run_once(args, cwd)
    if under_wine() and (result is None or (result.returncode != 0 and not result.stderr)):
        result = run_once(args, cwd)
    return result


def left_faults(mode, out_dir, result, published):
    """Nothing but the published output may be in the output directory after a run."""
    left = sorted(p.name for p in out_dir.iterdir())
    expected = [OUTPUT] if published else []
    if left != expected:
        status = result.returncode if result is not None else "timeout"
        return ["%s (status %s) left %s" % (mode, status, left)]
    return []


def ots_errors(path):
    """None when ots-sanitize accepts the font, else its error lines."""
    result = subprocess.run(["ots-sanitize", str(path)], capture_output=True, text=True,
                            timeout=RUN_TIMEOUT)
    if result.returncode == 0:
        return None
    return sorted(set(re.findall(r"ERROR: [^\n]*", result.stdout + result.stderr))) or [
        (result.stdout + result.stderr).strip()]


def complained_tables(rejected):
    return {line[len("ERROR: "):].split(": ")[0] for line in rejected}


def carried_over(rejected, main, output):
    """Whether ots-sanitize finds damage in the main font in every table it complains about in
    the output, and those are tables the tool passes on (it reads only what it needs of glyph
    outlines, head, hhea, hmtx, maxp, OS/2 and post, and nothing of CFF): such damage is the
    input's, and the output is no worse than it. cmap and name are encoded anew, so a complaint
    about them is the tool's. Tables that share bytes in the main font are copied as they are,
    so the output has the same damaged bytes, now in tables of their own."""
    tables = complained_tables(rejected)
    input_errors = ots_errors(main) or []
    if "cmap" in complained_tables(input_errors) and "cmap" not in tables:
        input_errors += behind_input_cmap(main, output)
    if tables & {"cmap", "name"}:
        return False
    if "ERROR: overlapping tables" in input_errors:
        return True
    return tables <= complained_tables(input_errors)


def behind_input_cmap(main, output):
    """ots-sanitize stops at the first table it rejects, so a rejected input cmap hides the
    damage behind it, which the output with its new cmap then shows: the errors of the main font
    with the output's cmap in place of its own (none when its directory cannot be read)."""
    try:
        tables = read_tables(main)
        tables["cmap"] = read_tables(output)["cmap"]
        version = struct.unpack_from(">I", Path(main).read_bytes())[0]
    except (struct.error, KeyError, UnicodeDecodeError):
        return []
    path = Path(main).with_name("main_with_new_cmap.ttf")
    write_tables(path, tables, version)
    errors = ots_errors(path) or []
    path.unlink()
    return errors


def run_case(directory, main, donor):
    """Check and build of one pair (donor may be None); gives the faults found, as texts."""
    donor_args = write_pair(directory, main, donor)
    out_dir = directory / "out"
    out_dir.mkdir()
    output = str(Path("out") / OUTPUT)
    check = run_bounded(["--check", *donor_args, "main.ttf"], directory)
    faults = (outcome_faults("check", check, RUN_TIMEOUT) +
              left_faults("check", out_dir, check, False))
    build = run_bounded(["--face-name", "Corpus", "--allow-missing", *donor_args,
                         "--output", output, "main.ttf"], directory)
    published = build is not None and build.returncode == 0
    faults += (outcome_faults("build", build, RUN_TIMEOUT) +
               left_faults("build", out_dir, build, published))
    if published and (out_dir / OUTPUT).exists():
        again = run_bounded(["--check", output], directory)
        if again is None or again.returncode != 0:
            faults.append("output not readable again: %r" % (again and again.stderr[-300:]))
        if shutil.which("ots-sanitize"):
            rejected = ots_errors(out_dir / OUTPUT)
            if rejected and not carried_over(rejected, directory / "main.ttf", out_dir / OUTPUT):
                faults.append("ots-sanitize rejects the output: %s" % rejected)
    shutil.rmtree(directory)
    return faults


def run_all(tmp_path, pairs):
    """pairs: {case name: (main, donor)}; asserts that no case has a fault."""
    with ThreadPoolExecutor() as pool:
        found = pool.map(lambda item: (item[0], run_case(tmp_path / item[0], *item[1])),
                         pairs.items())
        faults = ["%s: %s" % (name, f) for name, faults in found for f in faults]
    assert not faults, "%d faults:\n%s" % (len(faults), "\n".join(faults))


def test_generation_is_deterministic(generated):
    assert corpus.corpus() == generated


def test_bases_build_clean(generated, tmp_path):
    # The damage only means something if the undamaged fonts go all the way through the
    # build: donor glyphs (composites included) copied into the TrueType main, the CFF main
    # rebuilt alone.
    _, bases = generated
    run_all(tmp_path, {"main": (bases["main"], bases["donor"]), "cff": (bases["cff"], None)})
    (tmp_path / "main.ttf").write_bytes(bases["main"])
    (tmp_path / "donor.ttf").write_bytes(bases["donor"])
    result = run_vemo(["--face-name", "Corpus", "--allow-missing", "--donor", "donor.ttf",
                       "--output", OUTPUT, "main.ttf"], cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert b"[build] donor_mappings_filled=4\n" in result.stdout
    assert b"[build] donor_glyphs_added=5\n" in result.stdout


@pytest.mark.parametrize("base", ["main", "donor", "cff"])
def test_corpus(generated, tmp_path, base):
    cases, bases = generated
    names = selected(cases, base)
    assert names
    if base == "main":
        pairs = {n: (cases[n], bases["donor"]) for n in names}
    elif base == "donor":
        pairs = {n: (bases["main"], cases[n]) for n in names}
    else:
        pairs = {n: (cases[n], None) for n in names}
    run_all(tmp_path, pairs)
