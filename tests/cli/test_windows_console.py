"""The Windows build on a console under Wine: Wine makes a console of a pseudo-terminal, so text
goes through WriteConsoleW and ReadConsoleW as on a Windows console window.

Wine drops keys typed before the program waits for them, so each answer is typed once the
program has gone quiet.
"""
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time
from pathlib import Path

import pytest
from fontTools.ttLib import TTFont

from cli_fonts import mapped_font, mapping_pairs
from conftest import under_wine, vemo_command
from ptyrun import PtySession

pytestmark = pytest.mark.skipif(not under_wine(), reason="runs the Windows build under Wine")

PAUSE = "按回车键退出..."
FACE_PROMPT = "请输入新字体的 face_name（最多 31 个 UTF-16 字符）: "
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r")


@pytest.fixture(autouse=True)
def utf8_terminal(monkeypatch):
    # Wine converts between the console and the terminal in the terminal's character set.
    monkeypatch.setenv("LC_ALL", "C.UTF-8")


@pytest.fixture(scope="module")
def font(tmp_path_factory):
    return mapped_font(tmp_path_factory.mktemp("winconsole") / "complete.ttf", mapping_pairs())


def run_on_terminal(command, timeout=60):
    """Runs `command` with all three standard streams on one pseudo-terminal; returns its status
    and what the terminal showed, without escape sequences and carriage returns."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    proc = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        readable, _, _ = select.select([master], [], [], 0.1)
        if readable:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        elif proc.poll() is not None:
            break
    if proc.poll() is None:
        proc.kill()
    os.close(master)
    return proc.wait(timeout=timeout), ESCAPES.sub(b"", shown).decode("utf-8", "replace")


def test_usage_text_shows_in_chinese_on_the_console(tmp_path):
    status, shown = run_on_terminal(vemo_command() + ["-h"])
    assert status == 0
    piped = subprocess.run(vemo_command() + ["-h"], input=b"", capture_output=True, timeout=60)
    lines = [line for line in piped.stdout.decode("utf-8").split("\n") if line]
    assert len(lines) == 20 and "用法:" in lines
    missing = [line for line in lines if line not in shown]
    assert missing == [], shown


def answer_face_prompt(font, tmp_path, keys):
    """Types `keys` at the face-name prompt of a build at the console, then Enter at the pause."""
    (tmp_path / "in.ttf").write_bytes(font.read_bytes())
    session = PtySession(["in.ttf"], cwd=tmp_path)
    try:
        session.expect(FACE_PROMPT)
        session.still_waiting(0.3)
        session.type(keys)
        session.expect(PAUSE)
        session.still_waiting(0.3)
        session.type("\r")
        return session.finish()
    finally:
        session.kill()


def test_face_name_typed_at_the_console_is_read_as_unicode(font, tmp_path):
    result = answer_face_prompt(font, tmp_path, "  中文字体😀 \r")
    assert result.returncode == 0, result.stderr
    assert "[build] face_name=中文字体😀\n".encode() in result.stdout
    family = TTFont(str(tmp_path / "in_vemo.ttf"))["name"].getName(1, 3, 1)
    assert family is not None and family.toUnicode() == "中文字体😀"


def test_ctrl_z_at_the_console_ends_the_input(font, tmp_path):
    result = answer_face_prompt(font, tmp_path, "\x1a\r")
    assert result.returncode == 1
    assert result.stderr == b"\n[error] face_name must not be empty\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ttf"]


def test_the_pause_after_an_over_long_answer_waits_for_enter(font, tmp_path):
    # The rest of the refused line is no answer to the pause: a window opened by a drop stays
    # until Enter, so that the error can be read.
    (tmp_path / "in.ttf").write_bytes(font.read_bytes())
    session = PtySession(["in.ttf"], cwd=tmp_path)
    try:
        session.expect(FACE_PROMPT)
        session.still_waiting(0.3)
        session.type("A" * 200000 + "\r")
        session.expect(PAUSE, timeout=300)
        assert session.still_waiting(2)
        session.type("\r")
        result = session.finish()
    finally:
        session.kill()
    assert result.returncode == 1
    assert result.stderr == b"\n[error] line of standard input is longer than 131072 bytes\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ttf"]


@pytest.mark.parametrize("check", [
    "console_input_is_read_as_utf16_and_converted",  # unpaired surrogates included
    "console_line_bound_is_counted_in_utf8_bytes",
])
def test_console_input_of_the_platform_layer(check):
    """UTF-16 typed into the console, through the Windows checks."""
    checks = Path(vemo_command()[-1]).with_name("vemo_win_tests.exe")
    assert checks.exists(), checks
    master, slave = pty.openpty()
    proc = subprocess.run(["wine", str(checks), check], stdin=slave, capture_output=True,
                          timeout=120)
    os.close(slave)
    os.close(master)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert b"ok     " + check.encode() in proc.stdout
