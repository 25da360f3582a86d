"""The Windows build run under Wine: the same texts as the Linux build, Windows path rules seen
through the tool, and publishing with the operating system's error numbers.

Wine's own message texts differ from Windows', so only the program's words and the
" (os error N)" suffix are asserted.
"""
import os
import re
import shutil
import subprocess
import uuid
from pathlib import Path, PureWindowsPath

import pytest
from fontTools.ttLib import TTFont

from cli_fonts import mapped_font, mapping_pairs
from conftest import ROOT, run_vemo, under_wine, vemo_command

pytestmark = pytest.mark.skipif(not under_wine(), reason="runs the Windows build under Wine")

FACE = "Win Face"


def native_binary():
    path = Path(os.environ.get("VEMO_NATIVE_BIN") or ROOT / "build" / "default" / "vemo_font")
    path = path.absolute()
    if not path.exists():
        pytest.fail("the Linux build is needed for comparison: %s (set VEMO_NATIVE_BIN)" % path)
    return path


def win_tests_exe():
    path = Path(vemo_command()[-1]).with_name("vemo_win_tests.exe")
    if not path.exists():
        pytest.fail("vemo_win_tests.exe is not built beside the tool: %s" % path)
    return path


def drive_c():
    prefix = os.environ.get("WINEPREFIX") or str(Path.home() / ".wine")
    return Path(prefix) / "drive_c"


def windows_form(path):
    """The Z: drive form under which Wine shows a Linux path."""
    return "Z:" + str(path).replace("/", "\\")


def family_name(path):
    """The Windows family name, the one Windows programs list."""
    record = TTFont(str(path))["name"].getName(1, 3, 1)
    return record.toUnicode() if record else None


@pytest.fixture(scope="module")
def font(tmp_path_factory):
    return mapped_font(tmp_path_factory.mktemp("winfont") / "complete.ttf", mapping_pairs())


def place(font, path):
    path.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(font, path)
    return path


# DLLs that every Windows installation has; MinGW's runtime DLLs (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll) must be linked in instead.
WINDOWS_DLLS = re.compile(r"(kernel32|msvcrt|ntdll|user32|advapi32|shell32|ucrtbase|api-ms-win-.+)\.dll",
                          re.IGNORECASE)


@pytest.mark.parametrize("exe", ["vemo_font.exe", "vemo_win_tests.exe"])
def test_the_executables_need_only_windows_own_dlls(exe):
    path = Path(vemo_command()[-1]).with_name(exe)
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(path)], capture_output=True,
                          check=True, timeout=60).stdout.decode()
    dlls = re.findall(r"^\s*DLL Name: (\S+)$", dump, re.MULTILINE)
    assert "KERNEL32.dll" in dlls
    assert [d for d in dlls if not WINDOWS_DLLS.fullmatch(d)] == []


@pytest.mark.parametrize(
    "args",
    [["-h"], ["--help"], ["--check", "x.ttf", "-h"], [], ["--check"], ["-", "-h"], ["--output"]],
    ids=["h", "help", "h-after-options", "no-arguments", "check-alone", "dash", "output-alone"],
)
def test_console_texts_are_the_bytes_of_the_linux_build(args, tmp_path):
    windows = run_vemo(args, cwd=tmp_path)
    linux = subprocess.run([str(native_binary())] + args, input=b"", capture_output=True,
                           cwd=tmp_path, timeout=60)
    assert windows.stdout == linux.stdout
    assert windows.stderr == linux.stderr
    assert windows.returncode == linux.returncode


# (argument naming the input, relative to the run's directory; the output the tool shows; the
# output file relative to the run's directory)
DEFAULT_OUTPUTS = [
    ("MyFont.TTF", "MyFont_vemo.TTF", "MyFont_vemo.TTF"),
    ("MyFont", "MyFont_vemo.ttf", "MyFont_vemo.ttf"),
    ("a.b.ttf", "a.b_vemo.ttf", "a.b_vemo.ttf"),
    (".fonts", ".fonts_vemo.ttf", ".fonts_vemo.ttf"),
    ("sub/MyFont.otf", "sub\\MyFont_vemo.otf", "sub/MyFont_vemo.otf"),
    ("sub\\MyFont.otf", "sub\\MyFont_vemo.otf", "sub/MyFont_vemo.otf"),
    ("sub\\\\deeper//MyFont.otf", "sub\\\\deeper\\MyFont_vemo.otf", "sub/deeper/MyFont_vemo.otf"),
    ("Z:MyFont.otf", "Z:MyFont_vemo.otf", "MyFont_vemo.otf"),  # the current directory of Z:
]


@pytest.mark.parametrize("arg,shown,made", DEFAULT_OUTPUTS, ids=[c[0] for c in DEFAULT_OUTPUTS])
def test_default_output_beside_a_relative_input(font, tmp_path, arg, shown, made):
    place(font, tmp_path / PureWindowsPath(arg.replace("Z:", "")).as_posix())
    result = run_vemo([arg, "--face-name", FACE], cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert ("[build] input=%s\n[build] output=%s\n" % (arg, shown)).encode() in result.stdout
    assert family_name(tmp_path / made) == FACE


@pytest.mark.parametrize("form", ["z-drive", "linux"])
def test_default_output_beside_an_absolute_input(font, tmp_path, form):
    place(font, tmp_path / "MyFont.otf")
    if form == "z-drive":
        arg, directory = windows_form(tmp_path / "MyFont.otf"), windows_form(tmp_path)
    else:  # Wine takes a Linux path as rooted on the current drive
        arg, directory = str(tmp_path / "MyFont.otf"), str(tmp_path)
    result = run_vemo([arg, "--face-name", FACE], cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert ("[build] output=%s\\MyFont_vemo.otf\n" % directory).encode() in result.stdout
    assert family_name(tmp_path / "MyFont_vemo.otf") == FACE


def test_default_output_on_drive_c(font, tmp_path):
    top = "vemo_test_%s" % uuid.uuid4().hex[:12]
    base = drive_c() / top
    try:
        place(font, base / "fonts" / "MyFont.otf")
        arg = "C:\\%s\\fonts\\MyFont.otf" % top
        result = run_vemo([arg, "--face-name", FACE], cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert ("[build] output=C:\\%s\\fonts\\MyFont_vemo.otf\n" % top).encode() in result.stdout
        assert sorted(p.name for p in (base / "fonts").iterdir()) == ["MyFont.otf",
                                                                      "MyFont_vemo.otf"]
        assert family_name(base / "fonts" / "MyFont_vemo.otf") == FACE
    finally:
        shutil.rmtree(base, ignore_errors=True)


@pytest.mark.parametrize("form", ["relative", "z-drive"])
def test_output_in_a_missing_directory_is_os_error_3(font, tmp_path, form):
    place(font, tmp_path / "in.ttf")
    directory = "missing" if form == "relative" else windows_form(tmp_path / "missing")
    result = run_vemo(["in.ttf", "--face-name", FACE, "-o", directory + "\\out.ttf"], cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout == b""
    pattern = (r"\n\[error\] cannot create temporary output %s\\\.out\.ttf\.vemo_font\.\d+\.0\.tmp: "
               r"[^\n]+ \(os error 3\)\n" % re.escape(directory))
    assert re.fullmatch(pattern.encode(), result.stderr), result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ttf"]


def test_a_stale_temporary_name_of_attempt_0_is_skipped(font, tmp_path):
    place(font, tmp_path / "in.ttf")
    helper = ["wine", str(win_tests_exe()), "--run-with-stale-temporary", "out.ttf"]
    result = subprocess.run(helper + ["in.ttf", "--face-name", FACE, "-o", "out.ttf"],
                            input=b"", capture_output=True, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    assert b"[build] output=out.ttf\n" in result.stdout
    assert family_name(tmp_path / "out.ttf") == FACE
    stale = [p for p in tmp_path.iterdir() if p.name not in ("in.ttf", "out.ttf")]
    assert len(stale) == 1 and re.fullmatch(r"\.out\.ttf\.vemo_font\.\d+\.0\.tmp", stale[0].name)
    assert stale[0].read_bytes() == b"stale"


@pytest.mark.parametrize("donor", ["sub\\in.ttf\\", "sub//in.ttf", ".\\sub\\.\\in.ttf",
                                   "SUB\\IN.TTF"])
def test_another_spelling_of_the_input_is_not_a_donor(font, tmp_path, donor):
    place(font, tmp_path / "sub" / "in.ttf")
    result = run_vemo(["--check", "--donor", donor, "sub/in.ttf"], cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr == b"\n[error] donor font must differ from the main input font\n"


@pytest.mark.parametrize("donor,code", [("sub\\absent.ttf", 2), ("absent\\x.ttf", 3)])
def test_a_missing_donor_names_the_error_number(font, tmp_path, donor, code):
    place(font, tmp_path / "sub" / "in.ttf")
    result = run_vemo(["--check", "--donor", donor, "sub\\in.ttf"], cwd=tmp_path)
    assert result.returncode == 1
    pattern = r"\n\[error\] cannot read donor %s: [^\n]+ \(os error %d\)\n" % (re.escape(donor), code)
    assert re.fullmatch(pattern.encode(), result.stderr), result.stderr
