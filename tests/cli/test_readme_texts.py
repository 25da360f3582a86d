"""The README quotes the tool's console texts; each quoted block must be what the tool prints.

A block stands between "<!-- output: NAME -->" and "<!-- /output -->" and must be a run of
whole lines of what the console shows in scenario NAME below: standard output, with each typed
answer and its line break after the prompt it answers (as a console echoes it) and standard
error before the closing pause. The README shows the fonts in C:\\fonts; the scenario's folder
is written that way before comparing, and trailing spaces of a line (the end of a prompt that
got an empty answer) are not compared. Everything else, the Chinese texts included, is compared
byte for byte.
"""
import re
from pathlib import Path

import pytest

from conftest import ROOT, arg, need, run_vemo, under_wine
from ptyrun import PtySession

IPA_GOTHIC = Path("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf")
SUNGTI = Path("/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf")
DROID = Path("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf")
WQY = Path("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc")

README_FOLDER = "C:\\fonts\\"
DONOR_PROMPT_END = "（直接回车取消）: "
FACE_PROMPT_END = "（最多 31 个 UTF-16 字符）: "
PAUSE = "按回车键退出..."

BLOCK = re.compile(r"^<!-- output: (\S+) -->\n```text\n(.*?)^```\n<!-- /output -->$",
                   re.DOTALL | re.MULTILINE)

# What is typed in each scenario: (the prompt's end, the answer as the README shows it).
SESSIONS = {
    "session": [
        (DONOR_PROMPT_END, README_FOLDER + "gbsn00lp.ttf"),
        (DONOR_PROMPT_END, '"' + README_FOLDER + 'DroidSansFallbackFull.ttf"'),
        (FACE_PROMPT_END, "VEMO Gothic"),
        (PAUSE, ""),
    ],
    "duplicate": [
        (DONOR_PROMPT_END, README_FOLDER + "gbsn00lp.ttf"),
        (DONOR_PROMPT_END, README_FOLDER + "gbsn00lp.ttf"),
        (DONOR_PROMPT_END, ""),
        (PAUSE, ""),
    ],
    "cancel": [
        (DONOR_PROMPT_END, README_FOLDER + "gbsn00lp.ttf"),
        (DONOR_PROMPT_END, ""),
        (PAUSE, ""),
    ],
    "collection": [
        (DONOR_PROMPT_END, README_FOLDER + "wqy-microhei.ttc"),
        (PAUSE, ""),
    ],
    "main-again": [
        (DONOR_PROMPT_END, README_FOLDER + "ipag.ttf"),
        (PAUSE, ""),
    ],
}


def readme_blocks():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    return BLOCK.findall(text)


def without_trailing_spaces(text):
    return "\n".join(line.rstrip(" ") for line in text.split("\n"))


def folder_of(directory):
    """The folder prefix of paths in `directory`, as the tool displays them."""
    return arg(directory / "x")[:-1]


def local(answer, directory):
    """An answer typed in the README (a path in C:\\fonts) as the tool is given it here."""
    return answer.replace(README_FOLDER, folder_of(directory))


def console_screen(directory, answers):
    """Runs the drag-and-drop session (the main font the only argument, standard input a
    terminal), typing `answers`; gives what the console shows, with README paths."""
    enter = "\r" if under_wine() else "\n"
    s = PtySession([arg(directory / "ipag.ttf")], cwd=directory)
    try:
        echoed = []  # (where in standard output the prompt ends, the answer)
        seen = 0
        for prompt, answer in answers:
            s.expect(prompt)
            seen = s.stdout.index(prompt.encode(), seen) + len(prompt.encode())
            echoed.append((seen, answer))
            if under_wine():
                s.still_waiting(0.3)  # Wine drops keys typed before the read
            s.type(local(answer, directory) + enter)
        result = s.finish()
    finally:
        s.kill()
    stdout = result.stdout
    pause_end = stdout.rfind(PAUSE.encode()) + len(PAUSE.encode())
    screen, start = b"", 0
    for at, answer in echoed:
        if at == pause_end:
            # The error line comes before the pause.
            screen += stdout[start:at - len(PAUSE.encode())] + result.stderr + PAUSE.encode()
        else:
            screen += stdout[start:at]
        screen += answer.encode() + b"\n"
        start = at
    assert start == len(stdout), stdout[start:]
    return screen.decode("utf-8").replace(folder_of(directory), README_FOLDER)


@pytest.fixture(scope="module")
def screens(tmp_path_factory):
    need(IPA_GOTHIC, SUNGTI, DROID, WQY)
    shown = {}
    for name, answers in SESSIONS.items():
        directory = tmp_path_factory.mktemp(name)
        for font in (IPA_GOTHIC, SUNGTI, DROID, WQY):
            (directory / font.name).symlink_to(font)
        shown[name] = (console_screen(directory, answers), directory)
    return shown


def test_the_quoted_blocks_are_what_the_tool_prints(screens):
    blocks = readme_blocks()
    assert {name for name, _ in blocks} == set(SESSIONS)
    for name, body in blocks:
        shown = without_trailing_spaces("\n" + screens[name][0])
        assert "\n" + without_trailing_spaces(body) in shown, (
            "README block of scenario %r is not what the tool prints;\nREADME:\n%s\ntool:%s"
            % (name, body, shown))


@pytest.mark.parametrize("name", sorted(SESSIONS))
def test_only_the_completed_session_leaves_a_font_beside_the_input(screens, name):
    screen, directory = screens[name]
    made = sorted(p.name for p in directory.iterdir() if not p.is_symlink())
    if name == "session":
        assert made == ["ipag_vemo.ttf"]
        assert screen.endswith("\n生成完成。\n" + PAUSE + "\n")
        size = re.search(r"\[build\] output_bytes=(\d+)\n", screen).group(1)
        assert (directory / "ipag_vemo.ttf").stat().st_size == int(size)
    else:
        assert made == []
        assert "\n[error] " in screen and screen.endswith(PAUSE + "\n")


def test_the_batch_command_line_prints_the_session_without_prompts(screens, tmp_path):
    for font in (IPA_GOTHIC, SUNGTI, DROID):
        (tmp_path / font.name).symlink_to(font)
    batch = run_vemo(["--donor", arg(tmp_path / SUNGTI.name), "--donor", arg(tmp_path / DROID.name),
                      "--face-name", "VEMO Gothic", arg(tmp_path / IPA_GOTHIC.name)])
    assert batch.returncode == 0, batch.stderr
    assert batch.stderr == b""
    # The session without its prompt lines, and with one coverage report for both donors.
    lines = screens["session"][0].splitlines(keepends=True)
    prompts = [prompt for prompt, _ in SESSIONS["session"]]
    coverage = [i for i, line in enumerate(lines) if line.startswith(
        ("[donor] donor_fonts=", "[donor] covered_source=", "[donor] remaining_source="))]
    expected = "".join(line for i, line in enumerate(lines) if i not in coverage[:-3]
                       and not any(prompt in line for prompt in prompts))
    assert batch.stdout.decode("utf-8").replace(folder_of(tmp_path), README_FOLDER) == expected
