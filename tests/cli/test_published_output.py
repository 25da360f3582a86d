"""Once the output stands complete under its name, the run has succeeded: what fails after the
rename (flushing the folder's entries to disk) costs a warning, not the run."""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest
from fontTools.ttLib import TTFont

from cli_fonts import mapped_font, mapping_pairs
from conftest import under_wine, vemo_command

pytestmark = pytest.mark.skipif(
    under_wine() or sys.platform == "win32", reason="POSIX permissions of the native build")

NOBODY = 65534


def as_unprivileged():
    """The command prefix that runs the tool without root's right to open any folder."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        pytest.skip("running as root without setpriv to drop privileges")
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]


@pytest.fixture
def world_readable_dir():
    # pytest's own folders are private to root; the unprivileged run must reach this one.
    path = Path(tempfile.mkdtemp(prefix="vemo_published_", dir="/tmp"))
    path.chmod(0o755)
    yield path
    for folder in [path] + [p for p in path.rglob("*") if p.is_dir()]:
        folder.chmod(0o755)
    shutil.rmtree(path)


def test_a_write_only_folder_gets_the_output_and_a_warning(world_readable_dir):
    base = world_readable_dir
    prefix = as_unprivileged()
    command = vemo_command()
    # The tool itself, where the unprivileged user can run it.
    tool = base / "vemo_font"
    shutil.copy2(command[0], tool)
    tool.chmod(0o755)
    font = mapped_font(base / "f.ttf", mapping_pairs())
    font.chmod(0o644)
    folder = base / "d"
    folder.mkdir()
    folder.chmod(0o333)  # entries can be made, but the folder cannot be opened for reading

    result = subprocess.run(
        prefix + [str(tool)] + command[1:] + ["--allow-missing", "--face-name", "VEMO Gothic",
                                              "--output", "d/out.ttf", "f.ttf"],
        cwd=base, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    assert result.stderr == (
        "[warning] cannot flush directory d: %s (os error 13); the output is complete, but its "
        "name may not survive a power loss\n" % os.strerror(13)).encode()
    assert result.returncode == 0
    out = result.stdout.decode("utf-8")
    assert out.startswith("\n[build] input=f.ttf\n[build] output=d/out.ttf\n"), out
    assert out.endswith("\n生成完成。\n"), out
    folder.chmod(0o755)
    output = folder / "out.ttf"
    assert "[build] output_bytes=%d\n" % output.stat().st_size in out
    assert sorted(p.name for p in folder.iterdir()) == ["out.ttf"]
    assert TTFont(str(output))["name"].getName(1, 3, 1).toUnicode() == "VEMO Gothic"
