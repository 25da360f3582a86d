"""Inputs past the bounds of what the tool reads, and allocations that fail: an error line and
status 1, never a crash, and nothing left on disk. A font file over 4 GiB cannot be valid (an
sfnt addresses its tables with 32-bit offsets) and a line of standard input over 128 KiB is no
answer, so neither is read further; /dev/zero stands for any stream that does not end. A file
whose first bytes are no font header is refused by them, without reading the rest."""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

import pytest

from cli_fonts import mapped_font, mapping_pairs
from conftest import arg, run_vemo, under_wine, vemo_command

TOO_LARGE = "file is larger than 4 GiB, which no sfnt font can be"
NO_FONT = "Invalid sfnt version 0x00000000"
LINE_TOO_LONG = "line of standard input is longer than 131072 bytes"
SANITIZED = os.environ.get("VEMO_SANITIZED") == "1"
ZERO = "/dev/zero"

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="needs /dev/zero and sparse files")


@pytest.fixture(scope="module")
def font(tmp_path_factory):
    # Missing glyphs, so that a build without --face-name reads standard input.
    pairs = mapping_pairs()
    return mapped_font(tmp_path_factory.mktemp("bounds") / "f.ttf", pairs, [pairs[0][0]])


def sparse_copy(font, path, size):
    shutil.copyfile(font, path)
    os.truncate(path, size)
    return path


def error_line(message):
    return ("\n[error] " + message + "\n").encode()


@pytest.mark.parametrize("case", ["huge input", "zero input", "zero donor", "endless line"])
def test_inputs_past_the_bounds_are_refused_with_the_path(font, tmp_path, case):
    shutil.copyfile(font, tmp_path / "f.ttf")
    stdin = b""
    if case == "huge input":
        huge = sparse_copy(font, tmp_path / "x.ttf", 30 << 30)
        args, message = ["--check", arg(huge)], "cannot read input %s: %s" % (arg(huge), TOO_LARGE)
    elif case == "zero input":
        args, message = ["--check", arg(ZERO)], "cannot parse OpenType font: " + NO_FONT
    elif case == "zero donor":
        args = ["--check", "--donor", arg(ZERO), "f.ttf"]
        message = "cannot parse donor %s as OpenType: %s" % (arg(ZERO), NO_FONT)
    else:
        with open(ZERO, "rb") as zero:
            result = subprocess.run(vemo_command() + ["--allow-missing", "f.ttf"], stdin=zero,
                                    capture_output=True, cwd=tmp_path, timeout=600)
        args, message = None, LINE_TOO_LONG
    if args is not None:
        result = run_vemo(args, stdin=stdin, cwd=tmp_path)
    assert result.stderr == error_line(message)
    assert result.returncode == 1
    names = sorted(p.name for p in tmp_path.iterdir())
    assert names == (["f.ttf", "x.ttf"] if case == "huge input" else ["f.ttf"])


# Starts the command after the result file's path with this process's standard streams, then
# writes its status and peak resident memory (KiB) to that file.
MEASURE = """
import os, subprocess, sys
proc = subprocess.Popen(sys.argv[2:])
_, status, usage = os.wait4(proc.pid, 0)
proc.returncode = os.waitstatus_to_exitcode(status)
with open(sys.argv[1], "w") as result:
    result.write("%d %d" % (proc.returncode, usage.ru_maxrss))
"""


def run_measured(args, cwd):
    """Runs the tool; gives its status, standard output and error, and its peak resident memory
    in bytes (under Wine that of the process that runs the .exe). Linux counts in a child's peak
    that of the process that started it, so a small process starts the tool, not this one."""
    with tempfile.TemporaryDirectory() as scratch:
        measured = os.path.join(scratch, "measured")
        result = subprocess.run([sys.executable, "-c", MEASURE, measured] + vemo_command() + args,
                                stdin=subprocess.DEVNULL, capture_output=True, cwd=cwd,
                                timeout=600)
        assert result.returncode == 0, result.stderr
        with open(measured) as f:
            status, peak_kib = map(int, f.read().split())
    return status, result.stdout, result.stderr, peak_kib * 1024


@pytest.mark.parametrize("role", ["input", "donor"])
@pytest.mark.parametrize("source", ["4 GiB", "4 GiB + 1", "/dev/zero"])
def test_a_huge_file_of_no_font_is_refused_by_its_header_in_little_memory(font, tmp_path, role,
                                                                           source):
    shutil.copyfile(font, tmp_path / "f.ttf")
    if source == "/dev/zero":
        zeros = ZERO
    else:
        zeros = tmp_path / "zeros.ttf"
        zeros.touch()
        os.truncate(zeros, (1 << 32) + (1 if source.endswith("+ 1") else 0))
    if role == "input":
        report = b""
        args, message = ["--check", arg(zeros)], "cannot parse OpenType font: " + NO_FONT
    else:
        # The main font's report comes first; the coverage check then refuses the donor.
        report = run_vemo(["--check", "f.ttf"], cwd=tmp_path).stdout
        assert report.startswith(b"[check] input=f.ttf\n") and b"[check] missing_target=" in report
        args = ["--check", "--donor", arg(zeros), "f.ttf"]
        message = "cannot parse donor %s as OpenType: %s" % (arg(zeros), NO_FONT)
    status, out, err, peak = run_measured(args, tmp_path)
    assert (status, out, err) == (1, report, error_line(message))
    # Reading the whole file took more than 4 GiB; the header and the main font take little.
    assert peak < 256 << 20, "peak resident memory %d MiB" % (peak >> 20)
    names = sorted(p.name for p in tmp_path.iterdir())
    assert names == (["f.ttf"] if source == "/dev/zero" else ["f.ttf", "zeros.ttf"])


def limited_memory():
    limit = 512 << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


@pytest.mark.skipif(under_wine(), reason="the memory limit is set on the native process")
@pytest.mark.skipif(SANITIZED, reason="the sanitizers' shadow memory does not fit the limit")
@pytest.mark.parametrize("case", ["zero input", "large input", "large donor of a build"])
def test_an_allocation_that_fails_ends_with_an_error_line(font, tmp_path, case):
    shutil.copyfile(font, tmp_path / "f.ttf")
    # Within the bound but beyond the memory the run may take.
    large = sparse_copy(font, tmp_path / "large.ttf", 900 << 20)
    args, message = {
        # Its header is refused before anything large is allocated.
        "zero input": (["--check", ZERO], "cannot parse OpenType font: " + NO_FONT),
        "large input": (["--check", "large.ttf"], "out of memory"),
        "large donor of a build": (["--donor", "large.ttf", "--face-name", "F", "f.ttf"],
                                   "out of memory"),
    }[case]
    result = subprocess.run(vemo_command() + args, stdin=subprocess.DEVNULL,
                            capture_output=True, cwd=tmp_path, timeout=600,
                            preexec_fn=limited_memory)
    assert result.stderr == error_line(message)
    assert result.returncode == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["f.ttf", "large.ttf"]
