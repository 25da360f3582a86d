"""Shared helpers for the command-line tests: they run the real binary.

VEMO_FONT_CMD (a command prefix, e.g. "wine /path/vemo_font.exe") takes precedence over
VEMO_FONT_BIN (the native binary); the default is the native build tree.
"""
import os
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "fixtures"))


def vemo_command():
    cmd = os.environ.get("VEMO_FONT_CMD")
    if cmd:
        return shlex.split(cmd)
    binary = os.environ.get("VEMO_FONT_BIN") or str(ROOT / "build" / "default" / "vemo_font")
    return [binary]


def under_wine():
    return bool(os.environ.get("VEMO_FONT_CMD")) and "wine" in os.environ["VEMO_FONT_CMD"]


if under_wine():
    # Wine's own diagnostics (and Debian's hint about wine32) would mix into standard error.
    os.environ.setdefault("WINEDEBUG", "-all")


def need(*paths):
    """Skips the test when a font package's file is not installed."""
    for path in paths:
        if not path.exists():
            pytest.skip("font package not installed: %s" % path)


def arg(path):
    """The path as the tool is given it, which is also how it displays it."""
    return "Z:" + str(path).replace("/", "\\") if under_wine() else str(path)


def run_vemo(args, stdin=b"", cwd=None, timeout=600):
    """Runs the tool with stdin piped (not a terminal); returns CompletedProcess with bytes."""
    return subprocess.run(
        vemo_command() + [str(a) for a in args],
        input=stdin,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        cwd=cwd,
        timeout=timeout,
    )


def outcome_faults(mode, result, timeout):
    """What is wrong with how a run on a damaged font ended (result None: it did not end
    within `timeout` seconds): only status 0 or 1, a failure with its error line, a success
    without one."""
    if result is None:
        return ["%s: no end within %g s" % (mode, timeout)]
    if result.returncode not in (0, 1):
        return ["%s: status %d, %r" % (mode, result.returncode, result.stderr[-300:])]
    if result.returncode == 1 and not (result.stderr.startswith(b"\n[error] ")
                                       and result.stderr.endswith(b"\n")):
        return ["%s: failure without its error line: %r (standard output %r)" % (
            mode, result.stderr[-300:], result.stdout[-300:])]
    if result.returncode == 0 and result.stderr:
        return ["%s: success with standard error %r" % (mode, result.stderr[-300:])]
    return []


def write_pair(directory, main, donor):
    """Writes main.ttf (and donor.ttf when a donor is given) into a new folder; gives the
    donor arguments for the tool."""
    directory.mkdir()
    (directory / "main.ttf").write_bytes(main)
    if donor is None:
        return []
    (directory / "donor.ttf").write_bytes(donor)
    return ["--donor", "donor.ttf"]


@pytest.fixture
def vemo():
    return run_vemo
