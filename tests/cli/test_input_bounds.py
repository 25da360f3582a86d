"""Inputs past the bounds of what the tool reads, and allocations that fail: an error line and
status 1, never a crash, and nothing left on disk. A font file over 4 GiB cannot be valid (an
sfnt addresses its tables with 32-bit offsets) and a line of standard input over 128 KiB is no
answer, so neither is read further; /dev/zero stands for any stream that does not end."""
import os
import resource
import shutil
import subprocess
import sys

import pytest

from cli_fonts import mapped_font, mapping_pairs
from conftest import arg, run_vemo, under_wine, vemo_command

TOO_LARGE = "file is larger than 4 GiB, which no sfnt font can be"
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
        args, message = ["--check", arg(ZERO)], "cannot read input %s: %s" % (arg(ZERO), TOO_LARGE)
    elif case == "zero donor":
        args = ["--check", "--donor", arg(ZERO), "f.ttf"]
        message = "cannot read donor %s: %s" % (arg(ZERO), TOO_LARGE)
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
    args = {
        "zero input": ["--check", ZERO],
        "large input": ["--check", "large.ttf"],
        "large donor of a build": ["--donor", "large.ttf", "--face-name", "F", "f.ttf"],
    }[case]
    result = subprocess.run(vemo_command() + args, stdin=subprocess.DEVNULL,
                            capture_output=True, cwd=tmp_path, timeout=600,
                            preexec_fn=limited_memory)
    assert result.stderr == error_line("out of memory")
    assert result.returncode == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["f.ttf", "large.ttf"]
