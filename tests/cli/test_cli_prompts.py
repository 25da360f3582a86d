"""Console behaviour when standard input is a terminal: prompts and the closing pause."""
import shutil
import sys

import pytest
from fontTools.ttLib import TTFont

from cli_fonts import donor_font, example, mapped_font, mapping_pairs
from conftest import under_wine
from ptyrun import EOF_KEY, PtySession

pytestmark = pytest.mark.skipif(
    under_wine() or sys.platform == "win32", reason="needs a POSIX pseudo-terminal"
)

PAIRS = mapping_pairs()
DROPPED = [PAIRS[i] for i in range(7, len(PAIRS), 119)][:25]
FACE_PROMPT = "请输入新字体的 face_name（最多 31 个 UTF-16 字符）: "
PAUSE = "按回车键退出..."
WARNING = "[warning] 这个 donor 已经添加过，请选择另一个字体。\n"


def donor_prompt(remaining):
    return "仍缺少 %d 个字。请把 donor TTF 拖到此窗口后按回车（直接回车取消）: " % remaining


def coverage(fonts_count, covered, remaining):
    return "[donor] donor_fonts=%d\n[donor] covered_source=%d\n[donor] remaining_source=%d\n" % (
        fonts_count, covered, remaining)


def still_missing(examples, total):
    text = "%d required source glyphs are still missing after donor coverage; no output was written." % total
    text += "".join("\n  " + example(p) for p in examples)
    if total > len(examples):
        text += "\n  ... and %d more" % (total - len(examples))
    return text


@pytest.fixture(scope="module")
def fonts(tmp_path_factory):
    d = tmp_path_factory.mktemp("prompts")
    return {
        "complete": mapped_font(d / "complete.ttf", PAIRS),
        "gappy": mapped_font(d / "gappy.ttf", PAIRS, [s for s, _ in DROPPED]),
        "donor_most": donor_font(d / "donor_most.ttf", [s for s, _ in DROPPED[:22]]),
        "donor_rest": donor_font(d / "donor_rest.ttf", [s for s, _ in DROPPED[22:]]),
    }


@pytest.fixture
def session():
    sessions = []

    def start(args, cwd=None, line_editing=True):
        s = PtySession(args, cwd=cwd, line_editing=line_editing)
        sessions.append(s)
        return s

    yield start
    for s in sessions:
        s.kill()


def test_failure_at_a_terminal_pauses_until_enter(session, tmp_path):
    s = session([], cwd=tmp_path)
    s.expect(PAUSE)
    assert s.still_waiting()
    assert s.stderr == b"\n[error] missing input font; drag a .ttf/.otf file onto vemo_font.exe\n"
    s.type("\n")
    result = s.finish()
    assert result.returncode == 1
    assert result.stdout.decode().endswith("不支持 TTC/OTC/WOFF/WOFF2；请先导出单个 face。\n" + PAUSE)


def test_end_of_input_also_ends_the_pause(session, tmp_path):
    s = session(["absent.ttf", "--face-name", "F"], cwd=tmp_path)
    s.expect(PAUSE)
    s.type(EOF_KEY)
    result = s.finish()
    assert result.returncode == 1
    assert result.stdout == PAUSE.encode()
    assert result.stderr.startswith(b"\n[error] cannot read input absent.ttf: ")


def test_the_pause_after_an_over_long_answer_waits_for_enter(session, fonts, tmp_path):
    # The rest of the refused line is no answer to the pause. Only a terminal without line
    # editing passes on a line longer than its own buffer of 4095 bytes.
    shutil.copyfile(fonts["complete"], tmp_path / "in.ttf")
    s = session(["in.ttf"], cwd=tmp_path, line_editing=False)
    s.expect(FACE_PROMPT)
    s.type("A" * 200000 + "\n")
    s.expect(PAUSE)
    assert s.still_waiting()
    assert s.stderr == b"\n[error] line of standard input is longer than 131072 bytes\n"
    s.type("\n")
    result = s.finish()
    assert result.returncode == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ttf"]


def test_asked_face_name_pauses_after_success(session, fonts, tmp_path):
    shutil.copyfile(fonts["complete"], tmp_path / "in.ttf")
    s = session(["in.ttf"], cwd=tmp_path)
    s.expect(FACE_PROMPT)
    s.type("  Console Face  \n")
    s.expect("\n生成完成。\n" + PAUSE)
    assert s.still_waiting()
    s.type("\n")
    result = s.finish()
    assert result.returncode == 0
    assert result.stderr == b""
    assert "[build] face_name=Console Face\n" in result.stdout.decode()
    assert (tmp_path / "in_vemo.ttf").exists()


@pytest.mark.parametrize("mode", ["face-name option", "check"])
def test_no_pause_after_success_without_a_question(session, fonts, tmp_path, mode):
    shutil.copyfile(fonts["complete"], tmp_path / "in.ttf")
    args = ["in.ttf", "--face-name", "F"] if mode != "check" else ["--check", "in.ttf"]
    result = session(args, cwd=tmp_path).finish(timeout=60)
    assert result.returncode == 0, result.stderr
    assert PAUSE.encode() not in result.stdout


def test_donor_prompt_takes_quoted_paths_and_warns_about_duplicates(session, fonts, tmp_path):
    shutil.copyfile(fonts["gappy"], tmp_path / "in.ttf")
    shutil.copyfile(fonts["donor_most"], tmp_path / "most.ttf")
    s = session(["in.ttf"], cwd=tmp_path)
    s.expect(coverage(0, 0, 25) + donor_prompt(25))
    s.type('"%s"\n' % (tmp_path / "most.ttf"))  # as a drop onto a console types it
    s.expect(coverage(1, 22, 3) + donor_prompt(3))
    s.type("  most.ttf \n")  # the same file by another path
    s.expect(WARNING + coverage(1, 22, 3) + donor_prompt(3))
    s.type("'%s'\n" % fonts["donor_rest"])
    s.expect(coverage(2, 25, 0) + FACE_PROMPT)
    s.type("Prompted\n")
    s.expect(PAUSE)
    s.type("\n")
    result = s.finish()
    assert result.returncode == 0, result.stderr
    assert "[build] donor_fonts=2\n" in result.stdout.decode()
    cmap = TTFont(str(tmp_path / "in_vemo.ttf")).getBestCmap()
    assert all(s in cmap and cmap[t] == cmap[s] for s, t in DROPPED)


UNREADABLE = " (os error 2)"  # the system's wording varies; its code does not


@pytest.mark.parametrize(
    "answer, message",
    [
        ("\n", still_missing(DROPPED[:20], 25)),
        (" \u3000 \n", still_missing(DROPPED[:20], 25)),
        (EOF_KEY, still_missing(DROPPED[:20], 25)),
        ("in.ttf\n", "donor font must differ from the main input font"),
        # Mismatched quotes stay part of the path; a pair around nothing is the empty path.
        ("\"gone.ttf'\n", ("cannot read donor \"gone.ttf': ", UNREADABLE)),
        ('""\n', ("cannot read donor : ", UNREADABLE)),
        (b"\xff\xfe\n", "stream did not contain valid UTF-8"),
    ],
)
def test_donor_prompt_answers_that_end_the_run(session, fonts, tmp_path, answer, message):
    shutil.copyfile(fonts["gappy"], tmp_path / "in.ttf")
    s = session(["in.ttf"], cwd=tmp_path)
    s.expect(donor_prompt(25))
    s.type(answer)
    s.expect(PAUSE)
    assert s.still_waiting()
    s.type("\n")
    result = s.finish()
    assert result.returncode == 1
    if isinstance(message, tuple):
        text = result.stderr.decode()
        assert text.startswith("\n[error] " + message[0]) and text.endswith(message[1] + "\n"), text
    else:
        assert result.stderr == ("\n[error] " + message + "\n").encode()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ttf"]


def test_donor_prompt_accepts_a_non_font_and_the_next_pass_refuses_it(session, fonts, tmp_path):
    shutil.copyfile(fonts["gappy"], tmp_path / "in.ttf")
    (tmp_path / "notes.txt").write_bytes(b"just some text, not a font")
    s = session(["in.ttf"], cwd=tmp_path)
    s.expect(donor_prompt(25))
    s.type("notes.txt\n")
    s.expect(PAUSE)
    s.type("\n")
    result = s.finish()
    assert result.returncode == 1
    assert result.stderr == (
        b"\n[error] cannot parse donor notes.txt as OpenType: Invalid sfnt version 0x6A757374\n"
    )
