"""Check mode and the steps every run shares: mapping, input, donors."""
import os
import sys

import pytest
from fontTools.ttLib import TTFont

from cli_fonts import donor_font, example, glyph_id, mapped_font, mapping_pairs
from conftest import under_wine

PAIRS = mapping_pairs()
# 25 entries without a source glyph (spread over the table) and 3 mismatched ones.
DROPPED = [PAIRS[i] for i in range(7, len(PAIRS), 119)][:25]
MISMATCHED = [PAIRS[i] for i in (1, 500, 2900)]


def error_line(message):
    return ("\n[error] " + message + "\n").encode("utf-8")


def lines(data):
    return data.decode("utf-8").splitlines()


@pytest.fixture(scope="module")
def fonts(tmp_path_factory):
    d = tmp_path_factory.mktemp("check")
    return {
        "dir": d,
        "complete": mapped_font(d / "complete.ttf", PAIRS),
        "gappy": mapped_font(
            d / "gappy.ttf", PAIRS, [s for s, _ in DROPPED], mismatch=MISMATCHED
        ),
        # Covers the first 22 of the 25 missing sources.
        "donor": donor_font(d / "donor.ttf", [s for s, _ in DROPPED[:22]]),
    }


def check_head(path, exact, mismatched, missing_source, missing_target):
    return [
        "[check] input=" + str(path),
        "[check] mapping_entries=%d" % len(PAIRS),
        "[check] exact=%d" % exact,
        "[check] mismatched=%d" % mismatched,
        "[check] missing_source=%d" % missing_source,
        "[check] missing_target=%d" % missing_target,
    ]


def gappy_lines(fonts):
    path = fonts["gappy"]
    mismatch_lines = [
        "[warning] mismatch=%s source_gid=%d target_gid=%d"
        % (example(p), glyph_id(path, p[0]), glyph_id(path, p[1]))
        for p in MISMATCHED
    ]
    return (
        check_head(path, len(PAIRS) - 28, 3, 25, 0)
        + ["[warning] missing_source=" + example(p) for p in DROPPED[:20]]
        + mismatch_lines
    )


def test_mapping_has_the_built_in_size():
    assert len(PAIRS) == 2980


def test_complete_font_reports_every_entry_exact(vemo, fonts):
    result = vemo(["--check", fonts["complete"]])
    assert result.stderr == b""
    assert lines(result.stdout) == check_head(fonts["complete"], len(PAIRS), 0, 0, 0)
    assert result.returncode == 0


def test_gaps_and_mismatches_are_counted_with_capped_examples(vemo, fonts):
    result = vemo(["--check", fonts["gappy"]])
    assert result.stderr == b""
    assert lines(result.stdout) == gappy_lines(fonts)
    assert result.returncode == 0


def test_donors_add_coverage_lines(vemo, fonts):
    # The same donor twice is loaded twice and covers nothing further the second time.
    result = vemo(["--check", "--donor", fonts["donor"], fonts["gappy"], "--donor", fonts["donor"]])
    assert result.stderr == b""
    assert lines(result.stdout) == gappy_lines(fonts) + [
        "[check] donor_fonts=2",
        "[check] donor_covered_source=22",
        "[check] donor_remaining_source=3",
    ] + ["[warning] donor_remaining_source=" + example(p) for p in DROPPED[22:]]
    assert result.returncode == 0


def test_donor_coverage_is_reported_even_when_nothing_is_missing(vemo, fonts):
    result = vemo(["--check", "--donor", fonts["donor"], fonts["complete"]])
    assert lines(result.stdout) == check_head(fonts["complete"], len(PAIRS), 0, 0, 0) + [
        "[check] donor_fonts=1",
        "[check] donor_covered_source=0",
        "[check] donor_remaining_source=0",
    ]
    assert result.returncode == 0


def test_donor_that_is_not_a_font_fails_after_the_report(vemo, fonts, tmp_path):
    bogus = tmp_path / "notes.ttf"
    bogus.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(40))
    result = vemo(["--check", fonts["gappy"], "--donor", bogus])
    assert lines(result.stdout) == gappy_lines(fonts)
    assert result.stderr == error_line(
        "cannot parse donor %s as OpenType: Invalid sfnt version 0x89504E47" % bogus
    )
    assert result.returncode == 1


def test_donor_naming_the_input_in_another_form_is_refused_before_any_line(vemo, fonts):
    # Relative against absolute, and through a symbolic link where the platform has them.
    forms = [os.path.relpath(fonts["complete"], fonts["dir"])]
    link = fonts["dir"] / "link-to-complete.ttf"
    if not under_wine() and sys.platform != "win32":
        if not link.exists():
            link.symlink_to(fonts["complete"])
        forms.append(str(link))
    for form in forms:
        result = vemo(["--check", "--donor", form, fonts["complete"]], cwd=fonts["dir"])
        assert result.stdout == b""
        assert result.stderr == error_line("donor font must differ from the main input font")
        assert result.returncode == 1


@pytest.mark.parametrize("which", ["input", "donor"])
def test_unreadable_files_name_the_path_and_the_system_error(vemo, fonts, tmp_path, which):
    missing = tmp_path / "absent.ttf"
    if which == "input":
        args = ["--check", missing]
    else:
        args = ["--check", "--donor", missing, fonts["complete"]]
    result = vemo(args)
    assert result.stdout == b""
    prefix = "\n[error] cannot read %s %s: " % (which, missing)
    assert result.stderr.startswith(prefix.encode()), result.stderr
    assert result.stderr.endswith(b" (os error 2)\n")
    assert result.returncode == 1


@pytest.mark.parametrize(
    "content, message",
    [
        (b"ttcf" + bytes(60),
         "TrueType Collections (.ttc/.otc) are not supported; extract a single font face first"),
        (b"wOF2" + bytes(60), "WOFF/WOFF2 are not supported; provide an unpacked .ttf or .otf"),
        (b"ttc", "cannot parse OpenType font: An offset was out of bounds"),
    ],
)
def test_refused_input_fails_before_any_line(vemo, tmp_path, content, message):
    path = tmp_path / "input.ttf"
    path.write_bytes(content)
    result = vemo(["--check", path])
    assert result.stdout == b""
    assert result.stderr == error_line(message)
    assert result.returncode == 1


@pytest.mark.skipif(under_wine() or sys.platform == "win32", reason="POSIX byte file names")
def test_input_name_that_is_not_utf8_is_opened_exactly_and_shown_lossily(vemo, fonts, tmp_path):
    raw = os.fsencode(str(tmp_path)) + b"/font\xff.ttf"
    with open(fonts["complete"], "rb") as src, open(raw, "wb") as dst:
        dst.write(src.read())
    result = vemo(["--check", os.fsdecode(raw)])
    assert result.returncode == 0, result.stderr
    first = lines(result.stdout)[0]
    assert first == "[check] input=" + str(tmp_path) + "/font\ufffd.ttf"


def test_check_writes_no_file(vemo, fonts, tmp_path):
    target = tmp_path / "input.ttf"
    target.write_bytes(fonts["gappy"].read_bytes())
    result = vemo(["--check", "--donor", fonts["donor"], target], cwd=tmp_path)
    assert result.returncode == 0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["input.ttf"]
    TTFont(str(target))  # still a readable font, untouched
