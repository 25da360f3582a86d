"""Build mode with standard input piped: donor stage, face name, output checks, report."""
import re
import shutil
import subprocess

import pytest
from fontTools.ttLib import TTFont

from cli_fonts import donor_font, example, mapped_font, mapping_pairs
from conftest import vemo_command

PAIRS = mapping_pairs()
DROPPED = [PAIRS[i] for i in range(7, len(PAIRS), 119)][:25]
FACE_PROMPT = "请输入新字体的 face_name（最多 31 个 UTF-16 字符）: "
REPORT_KEYS = [
    "input", "output", "face_name", "mapping_entries", "mapping_applied", "cmap_changed",
    "cmap_already_mapped", "missing_source", "donor_fonts", "donor_fonts_used",
    "donor_mappings_filled", "donor_glyphs_added", "donor_scaled_fonts", "donor_hints_stripped",
    "glyph_dependent_tables_removed", "post_converted_to_v3", "name_records_updated",
    "name_records_added", "os2_shift_jis_bit_added", "dsig_removed", "input_bytes",
    "output_bytes",
]


def error_line(message):
    return ("\n[error] " + message + "\n").encode("utf-8")


def still_missing_message(examples, total):
    text = "%d required source glyphs are still missing after donor coverage; no output was written." % total
    text += "".join("\n  " + example(p) for p in examples)
    if total > len(examples):
        text += "\n  ... and %d more" % (total - len(examples))
    return text


@pytest.fixture(scope="module")
def fonts(tmp_path_factory):
    d = tmp_path_factory.mktemp("build")
    return {
        "complete": mapped_font(d / "complete.ttf", PAIRS),
        "gappy": mapped_font(d / "gappy.ttf", PAIRS, [s for s, _ in DROPPED]),
        "donor_most": donor_font(d / "donor_most.ttf", [s for s, _ in DROPPED[:22]], upem=2048),
        "donor_rest": donor_font(d / "donor_rest.ttf", [s for s, _ in DROPPED[22:]]),
    }


def place(src, directory, name):
    target = directory / name
    shutil.copyfile(src, target)
    return target


def split_report(stdout):
    """Splits what precedes the empty line and the 22 report lines from the report itself."""
    text = stdout.decode("utf-8")
    assert text.endswith("\n生成完成。\n"), text
    at = text.rfind("\n[build] input=")
    assert at >= 0, text
    before = text[:at]
    report_lines = text[at + 1 : -len("\n生成完成。\n")].split("\n")[:-1]
    keys = [line.split("=", 1)[0] for line in report_lines]
    assert keys == ["[build] " + k for k in REPORT_KEYS], report_lines
    return before, {line.split("=", 1)[0][8:]: line.split("=", 1)[1] for line in report_lines}


def assert_remapped(path, family, filled=()):
    font = TTFont(str(path))
    cmap = font.getBestCmap()
    for source, target in PAIRS:
        assert cmap.get(target) == cmap.get(source), (hex(source), hex(target))
    for source in filled:
        assert source in cmap
    names = {r.nameID: r.toUnicode() for r in font["name"].names if r.platformID == 3}
    assert names[1] == family


def test_build_with_face_name_writes_the_default_output_and_the_report(vemo, fonts, tmp_path):
    place(fonts["complete"], tmp_path, "My Font.ttf")
    result = vemo(["My Font.ttf", "--face-name", "Test Face"], cwd=tmp_path)
    assert result.stderr == b""
    assert result.returncode == 0
    before, report = split_report(result.stdout)
    assert before == ""  # no donor line, no prompt
    output = tmp_path / "My Font_vemo.ttf"
    assert report["input"] == "My Font.ttf"
    assert report["output"] == "My Font_vemo.ttf"
    assert report["face_name"] == "Test Face"
    assert report["mapping_entries"] == str(len(PAIRS))
    assert report["missing_source"] == "0"
    assert report["donor_fonts"] == "0"
    assert report["glyph_dependent_tables_removed"] == "none"
    assert report["input_bytes"] == str((tmp_path / "My Font.ttf").stat().st_size)
    assert report["output_bytes"] == str(output.stat().st_size)
    for key in ("post_converted_to_v3", "os2_shift_jis_bit_added", "dsig_removed"):
        assert report[key] in ("true", "false")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["My Font.ttf", "My Font_vemo.ttf"]
    assert_remapped(output, "Test Face")


def test_face_name_is_read_from_piped_input_and_trimmed(vemo, fonts, tmp_path):
    place(fonts["complete"], tmp_path, "in.ttf")
    result = vemo(["in.ttf", "-o", "out.ttf"], stdin="\u3000 Piped Face \r\nnext line\n".encode(),
                  cwd=tmp_path)
    assert result.stderr == b""
    assert result.returncode == 0
    before, report = split_report(result.stdout)
    assert before == FACE_PROMPT
    assert report["face_name"] == "Piped Face"
    assert_remapped(tmp_path / "out.ttf", "Piped Face")


@pytest.mark.parametrize(
    "answers, face",
    [
        ("\ufeffBOM Face\r\n", "BOM Face"),  # as Notepad and PowerShell save a file
        ("\ufeff\ufeffTwice\n", "\ufeffTwice"),  # only one mark is dropped
        ("Mid\ufeffdle\n", "Mid\ufeffdle"),  # and only at the very start
    ],
)
def test_byte_order_mark_at_the_start_of_a_redirected_answers_file_is_dropped(
        fonts, tmp_path, answers, face):
    place(fonts["complete"], tmp_path, "in.ttf")
    answers_file = tmp_path / "answers.txt"
    answers_file.write_bytes(answers.encode("utf-8"))
    with open(answers_file, "rb") as stdin:
        result = subprocess.run(vemo_command() + ["in.ttf", "-o", "out.ttf"], stdin=stdin,
                                capture_output=True, cwd=tmp_path, timeout=600)
    assert result.stderr == b""
    assert result.returncode == 0
    _, report = split_report(result.stdout)
    assert report["face_name"] == face
    assert_remapped(tmp_path / "out.ttf", face)


def test_face_name_option_is_used_untrimmed(vemo, fonts, tmp_path):
    place(fonts["complete"], tmp_path, "in.ttf")
    result = vemo(["in.ttf", "--face-name", "  Old", "--face-name", " Spaced Face ", "-o", "o.ttf"],
                  cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    _, report = split_report(result.stdout)
    assert report["face_name"] == " Spaced Face "
    assert_remapped(tmp_path / "o.ttf", " Spaced Face ")


@pytest.mark.parametrize(
    "stdin, message",
    [
        (b"", "face_name must not be empty"),
        (b"  \t \n", "face_name must not be empty"),
        ("\u3000\n".encode(), "face_name must not be empty"),
        (b"Bad\xff Name\n", "stream did not contain valid UTF-8"),
        (b"A" * 32 + b"\n", "face_name is 32 UTF-16 code units; GDI-compatible names are limited to 31"),
    ],
)
def test_face_name_answers_that_end_the_run(vemo, fonts, tmp_path, stdin, message):
    place(fonts["complete"], tmp_path, "in.ttf")
    result = vemo(["in.ttf"], stdin=stdin, cwd=tmp_path)
    assert result.stdout == FACE_PROMPT.encode()
    assert result.stderr == error_line(message)
    assert result.returncode == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ttf"]


def missing_announcement(count, examples):
    return ["[donor] 主字体缺少 %d 个必需源字形。" % count] + [
        "[donor] missing_source=" + example(p) for p in examples
    ]


def test_missing_glyphs_without_a_terminal_are_refused_before_the_face_name(vemo, fonts, tmp_path):
    place(fonts["gappy"], tmp_path, "in.ttf")
    result = vemo(["in.ttf"], stdin=b"Never Asked\n", cwd=tmp_path)
    assert result.stdout.decode().splitlines() == missing_announcement(25, DROPPED[:20]) + [
        "[donor] donor_fonts=0",
        "[donor] covered_source=0",
        "[donor] remaining_source=25",
    ]
    assert result.stderr == error_line(still_missing_message(DROPPED[:20], 25))
    assert result.returncode == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ttf"]


def test_partial_donor_coverage_lists_what_remains(vemo, fonts, tmp_path):
    place(fonts["gappy"], tmp_path, "in.ttf")
    result = vemo(["--donor", fonts["donor_most"], "in.ttf", "--face-name", "F"], cwd=tmp_path)
    assert result.stdout.decode().splitlines()[-3:] == [
        "[donor] donor_fonts=1",
        "[donor] covered_source=22",
        "[donor] remaining_source=3",
    ]
    assert result.stderr == error_line(still_missing_message(DROPPED[22:], 3))
    assert result.returncode == 1


def test_allow_missing_builds_with_the_gaps_left(vemo, fonts, tmp_path):
    place(fonts["gappy"], tmp_path, "in.ttf")
    result = vemo(["in.ttf", "--allow-missing", "--face-name", "Gappy"], cwd=tmp_path)
    assert result.stderr == b""
    assert result.returncode == 0
    before, report = split_report(result.stdout)
    assert before.split("\n") == missing_announcement(25, DROPPED[:20]) + [
        "[donor] donor_fonts=0",
        "[donor] covered_source=0",
        "[donor] remaining_source=25",
        "",
    ]
    assert report["missing_source"] == "25"
    assert (tmp_path / "in_vemo.ttf").exists()


def test_donors_fill_every_missing_glyph(vemo, fonts, tmp_path):
    place(fonts["gappy"], tmp_path, "in.ttf")
    args = ["--donor", fonts["donor_most"], "--donor", fonts["donor_rest"], "in.ttf"]
    result = vemo(args, stdin=b"Filled\n", cwd=tmp_path)
    assert result.stderr == b""
    assert result.returncode == 0
    before, report = split_report(result.stdout)
    assert before.split("\n") == missing_announcement(25, DROPPED[:20]) + [
        "[donor] donor_fonts=2",
        "[donor] covered_source=25",
        "[donor] remaining_source=0",
        FACE_PROMPT,
    ]
    assert report["donor_fonts"] == "2"
    assert report["donor_fonts_used"] == "2"
    assert report["donor_mappings_filled"] == "25"
    assert report["missing_source"] == "0"
    assert_remapped(tmp_path / "in_vemo.ttf", "Filled", filled=[s for s, _ in DROPPED])


def test_complete_font_with_a_donor_still_reports_coverage(vemo, fonts, tmp_path):
    place(fonts["complete"], tmp_path, "in.ttf")
    result = vemo(["in.ttf", "--donor", fonts["donor_rest"], "--face-name", "F"], cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    before, report = split_report(result.stdout)
    assert before.split("\n") == [
        "[donor] donor_fonts=1",
        "[donor] covered_source=0",
        "[donor] remaining_source=0",
        "",
    ]
    assert report["donor_fonts"] == "1"


@pytest.mark.parametrize("output", ["taken.ttf", "in.ttf", None])
def test_existing_output_is_refused_after_the_face_name(vemo, fonts, tmp_path, output):
    place(fonts["complete"], tmp_path, "in.ttf")
    shown = output or "in_vemo.ttf"
    if output != "in.ttf":
        (tmp_path / shown).write_bytes(b"precious")
    args = ["in.ttf"] + (["-o", output] if output else [])
    result = vemo(args, stdin=b"Face\n", cwd=tmp_path)
    assert result.stdout == FACE_PROMPT.encode()
    assert result.stderr == error_line("output already exists; refusing to overwrite: " + shown)
    assert result.returncode == 1
    if output != "in.ttf":
        assert (tmp_path / shown).read_bytes() == b"precious"
    assert (tmp_path / "in.ttf").read_bytes() == fonts["complete"].read_bytes()


def test_publishing_failure_prints_no_report(vemo, fonts, tmp_path):
    place(fonts["complete"], tmp_path, "in.ttf")
    result = vemo(["in.ttf", "--face-name", "F", "-o", "absent/out.ttf"], cwd=tmp_path)
    assert result.stdout == b""
    assert re.fullmatch(
        rb"\n\[error\] cannot create temporary output absent.\.out\.ttf\.vemo_font\.\d+\.0\.tmp: "
        rb".* \(os error [23]\)\n",
        result.stderr,
    ), result.stderr
    assert result.returncode == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ttf"]
