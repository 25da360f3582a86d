"""Lines of standard input as answers files and pipes deliver them: without a final line break,
after a byte-order mark, in several writes, and at the bound of a line's length. A line's
content (the bytes before its LF or CRLF) may be 131072 bytes on Linux and Windows alike."""
import os
import select
import subprocess
import time

import pytest

from cli_fonts import mapped_font, mapping_pairs
from conftest import vemo_command

BOUND = 131072
FACE_PROMPT = "请输入新字体的 face_name（最多 31 个 UTF-16 字符）: ".encode()
LINE_TOO_LONG = "line of standard input is longer than %d bytes" % BOUND
BOUND_FACE_NAME = "face_name is %d UTF-16 code units; GDI-compatible names are limited to 31" % BOUND
BOM = b"\xef\xbb\xbf"
LONG = b"A" * BOUND

OK = None  # the build succeeds with the face name "VEMO Gothic"

CASES = {
    "no final newline": ([b"VEMO Gothic"], OK),
    "byte order mark and no final newline": ([BOM + b"VEMO Gothic"], OK),
    "CRLF": ([b"VEMO Gothic\r\n"], OK),
    "two writes with a pause between": ([b"VEMO ", b"Gothic\r\n"], OK),
    "bound and LF": ([LONG + b"\n"], BOUND_FACE_NAME),
    "bound and CRLF": ([LONG + b"\r\n"], BOUND_FACE_NAME),
    "bound at end of input": ([LONG], BOUND_FACE_NAME),
    "byte order mark, bound and LF": ([BOM + LONG + b"\n"], BOUND_FACE_NAME),
    "bound plus one and LF": ([LONG + b"A\n"], LINE_TOO_LONG),
    "bound plus one at end of input": ([LONG + b"A"], LINE_TOO_LONG),
    # Only LF or CRLF ends a line: a CR at the end of input is content.
    "bound and CR at end of input": ([LONG + b"\r"], LINE_TOO_LONG),
}


@pytest.fixture(scope="module")
def font(tmp_path_factory):
    # Complete, so that a build without --face-name goes straight to the face-name prompt.
    return mapped_font(tmp_path_factory.mktemp("stdin_lines") / "complete.ttf", mapping_pairs())


def read_until(stream, needle, timeout=60):
    seen = b""
    deadline = time.monotonic() + timeout
    while needle not in seen and time.monotonic() < deadline:
        if select.select([stream], [], [], 0.1)[0]:
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            seen += chunk
    return seen


def answer_from_file(tmp_path, answers):
    answers_file = tmp_path / "answers.txt"
    answers_file.write_bytes(answers)
    with open(answers_file, "rb") as stdin:
        result = subprocess.run(vemo_command() + ["in.ttf"], stdin=stdin, capture_output=True,
                                cwd=tmp_path, timeout=600)
    answers_file.unlink()
    return result.returncode, result.stdout, result.stderr


def answer_in_writes(tmp_path, writes):
    """Writes each part once the tool waits at the prompt, a second apart, into a pipe."""
    proc = subprocess.Popen(vemo_command() + ["in.ttf"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp_path)
    try:
        stdout = read_until(proc.stdout, FACE_PROMPT)
        for i, part in enumerate(writes):
            if i:
                time.sleep(1)
            try:
                proc.stdin.write(part)
                proc.stdin.flush()
            except BrokenPipeError:  # the tool ended early; its standard error says why
                break
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        # A few lines each, so neither pipe fills while the other is read.
        rest, stderr = proc.stdout.read(), proc.stderr.read()
        proc.wait(timeout=600)
    finally:
        if proc.poll() is None:
            proc.kill()
    return proc.returncode, stdout + rest, stderr


@pytest.mark.parametrize("writes, refusal", list(CASES.values()), ids=list(CASES))
def test_a_line_is_read_whole_up_to_the_bound(font, tmp_path, writes, refusal):
    (tmp_path / "in.ttf").write_bytes(font.read_bytes())
    if len(writes) == 1:
        status, stdout, stderr = answer_from_file(tmp_path, writes[0])
    else:
        status, stdout, stderr = answer_in_writes(tmp_path, writes)
    assert stdout.startswith(FACE_PROMPT)
    if refusal is OK:
        assert stderr == b""
        assert status == 0
        assert b"\n[build] face_name=VEMO Gothic\n" in stdout
        assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ttf", "in_vemo.ttf"]
    else:
        assert stderr == ("\n[error] " + refusal + "\n").encode()
        assert status == 1
        assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ttf"]
