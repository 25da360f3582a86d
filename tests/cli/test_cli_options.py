"""The command-line stage: usage text, option parsing and its messages."""
import pytest

USAGE_LINES = [
    "VEMO Font Tool",
    "",
    "用法:",
    "vemo_font.exe <字体.ttf|字体.otf>",
    "vemo_font.exe --donor <补字.ttf> [--donor <补字2.ttf>] <字体>",
    "vemo_font.exe --face-name <名称> [--output <输出>] <字体>",
    "vemo_font.exe --check [--donor <补字.ttf>] <字体>",
    "",
    "拖放:",
    "把一个 TTF/OTF 字体拖到 vemo_font.exe 上，随后输入 face_name。",
    "主字体缺字时，工具会提示把 donor TTF 拖进命令行；可连续添加。",
    "默认输出到输入字体旁边：原文件名_vemo.原扩展名",
    "",
    "选项:",
    "--face-name <名称>" + " " * 3 + "非交互指定 Windows 字体 family/face_name",
    "--donor <字体路径>" + " " * 3 + "指定补字字体；可重复使用多个 donor",
    "-o, --output <路径>" + " " * 2 + "指定输出路径；已有文件不会被覆盖",
    "--allow-missing" + " " * 6 + "允许源字体缺字并生成不完整映射（默认严格拒绝）",
    "--check" + " " * 14 + "检查主字体；配合 --donor 时也检查补字覆盖",
    "-h, --help" + " " * 11 + "显示帮助",
    "",
    "限制:",
    "常规映射支持单字体 TTF/OTF；donor 合并仅支持静态 glyf TrueType。",
    "不支持 TTC/OTC/WOFF/WOFF2；请先导出单个 face。",
]
USAGE = "".join(line + "\n" for line in USAGE_LINES).encode("utf-8")

MISSING_INPUT = "missing input font; drag a .ttf/.otf file onto vemo_font.exe"
ONE_INPUT = "only one input font is accepted; drag one .ttf/.otf file at a time"
CHECK_COMBINED = "--check cannot be combined with build options"


def error_line(message):
    return ("\n[error] " + message + "\n").encode("utf-8")


def test_expected_usage_has_the_documented_size():
    assert len(USAGE) == 1068
    assert len(USAGE.decode("utf-8")) == 660


@pytest.mark.parametrize(
    "args",
    [
        ["-h"],
        ["--help"],
        ["--check", "-h"],
        # Help wins over valid options and an input that does not even exist.
        ["--donor", "nowhere-donor.ttf", "nowhere.ttf", "--face-name", "X", "-h"],
        # Help is reached before the argument that would fail.
        ["-h", "--no-such-option"],
    ],
)
def test_help_prints_exactly_the_usage(vemo, args, tmp_path):
    result = vemo(args, cwd=tmp_path)
    assert result.stdout == USAGE
    assert result.stderr == b""
    assert result.returncode == 0
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "args",
    [
        [],
        ["--check"],
        ["--allow-missing", "--donor", "d.ttf"],
        # "-h" is the value of --donor here, not a request for help.
        ["--donor", "-h"],
    ],
)
def test_missing_input_prints_usage_then_error(vemo, args, tmp_path):
    result = vemo(args, cwd=tmp_path)
    assert result.stdout == USAGE
    assert result.stderr == error_line(MISSING_INPUT)
    assert result.returncode == 1


@pytest.mark.parametrize(
    "args, message",
    [
        (["--donor"], "--donor requires a font path"),
        (["font.ttf", "--donor"], "--donor requires a font path"),
        (["font.ttf", "--output"], "--output requires a path argument"),
        (["font.ttf", "-o"], "--output requires a path argument"),
        (["font.ttf", "--face-name"], "--face-name requires a name argument"),
        (["-x", "font.ttf"], "unknown option: -x"),
        (["-"], "unknown option: -"),
        (["--", "font.ttf"], "unknown option: --"),
        (["--CHECK", "font.ttf"], "unknown option: --CHECK"),
        (["-H"], "unknown option: -H"),
        (["--output=out.ttf", "font.ttf"], "unknown option: --output=out.ttf"),
        # The first failure ends the stage: the help after it is never reached.
        (["--bogus", "-h"], "unknown option: --bogus"),
        (["a.ttf", "b.ttf"], ONE_INPUT),
        (["a.ttf", "--allow-missing", "--donor", "d.ttf", "b.ttf"], ONE_INPUT),
        (["a.ttf", "", "-h"], ONE_INPUT),
        (["--check", "-o", "out.ttf", "font.ttf"], CHECK_COMBINED),
        (["--check", "font.ttf", "--output", "out.ttf"], CHECK_COMBINED),
        (["--face-name", "Name", "--check", "font.ttf"], CHECK_COMBINED),
        (["--check", "--allow-missing", "font.ttf"], CHECK_COMBINED),
        (["--check", "--check", "font.ttf", "--allow-missing"], CHECK_COMBINED),
    ],
)
def test_command_line_errors(vemo, args, message, tmp_path):
    result = vemo(args, cwd=tmp_path)
    assert result.stdout == b""
    assert result.stderr == error_line(message)
    assert result.returncode == 1
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "args, shown, codes",
    [
        # An option's value is taken whatever it looks like: "--check" is the output path here,
        # so the run gets past the command line and fails on the missing input file instead of
        # refusing the combination.
        (["--output", "--check", "--allow-missing", "absent.ttf"], "absent.ttf", (2,)),
        # An empty argument is the input font (Windows calls an empty path "not found" too).
        ([""], "", (2, 3)),
    ],
)
def test_values_and_empty_input_reach_the_input_read(vemo, args, shown, codes, tmp_path):
    result = vemo(args, cwd=tmp_path)
    assert result.stdout == b""
    prefix = ("\n[error] cannot read input " + shown + ": ").encode()
    assert result.stderr.startswith(prefix), result.stderr
    assert any(result.stderr.endswith(b" (os error %d)\n" % code) for code in codes)
    assert result.returncode == 1
