"""A signal that ends the process while the temporary output file exists removes it first; the
process still ends as the signal ends it. The test hook VEMO_TEST_PAUSE_AFTER_TEMP=<seconds>
holds the run that long once the temporary file is created, so the signal lands there."""
import os
import resource
import signal
import subprocess
import sys
import time

import pytest

from cli_fonts import mapped_font, mapping_pairs
from conftest import under_wine, vemo_command

pytestmark = pytest.mark.skipif(
    under_wine() or sys.platform == "win32", reason="POSIX signals to the native process")


@pytest.fixture(scope="module")
def font(tmp_path_factory):
    return mapped_font(tmp_path_factory.mktemp("interrupts") / "f.ttf", mapping_pairs())


def no_core_file(ignore_hangup=False):
    # SIGQUIT, SIGXCPU and SIGABRT would dump core into the test's folder.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    if ignore_hangup:
        signal.signal(signal.SIGHUP, signal.SIG_IGN)


def start_build(font, directory, pause_seconds, ignore_hangup=False):
    (directory / "f.ttf").write_bytes(font.read_bytes())
    env = dict(os.environ, VEMO_TEST_PAUSE_AFTER_TEMP=str(pause_seconds))
    preexec = lambda: no_core_file(ignore_hangup)  # noqa: E731
    process = subprocess.Popen(vemo_command() + ["--face-name", "F", "f.ttf"], cwd=directory,
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=preexec)
    deadline = time.monotonic() + 60
    while not any(p.name.endswith(".tmp") for p in directory.iterdir()):
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, "no temporary file appeared"
        time.sleep(0.005)
    return process


@pytest.mark.parametrize("signal_number", [
    signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGXCPU, signal.SIGALRM,
    signal.SIGUSR1, signal.SIGUSR2, signal.SIGABRT, signal.SIGRTMIN],
    ids=lambda number: signal.Signals(number).name)
def test_a_terminating_signal_removes_the_temporary_file(font, tmp_path, signal_number):
    process = start_build(font, tmp_path, 60)
    process.send_signal(signal_number)
    process.communicate(timeout=60)
    assert process.returncode == -signal_number
    assert sorted(p.name for p in tmp_path.iterdir()) == ["f.ttf"]


def test_an_ignored_hangup_stays_ignored(font, tmp_path):
    # As under nohup: the build goes on and publishes.
    process = start_build(font, tmp_path, 1, ignore_hangup=True)
    process.send_signal(signal.SIGHUP)
    out, err = process.communicate(timeout=60)
    assert (process.returncode, err) == (0, b"")
    assert out.decode().endswith("\n生成完成。\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["f.ttf", "f_vemo.ttf"]


def test_a_file_size_limit_fails_the_write_and_removes_the_temporary_file(font, tmp_path):
    # As `ulimit -f`: the write past the limit fails with an error line instead of the signal.
    (tmp_path / "f.ttf").write_bytes(font.read_bytes())
    limit = 16384
    assert font.stat().st_size > limit

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    process = subprocess.Popen(vemo_command() + ["--face-name", "F", "f.ttf"], cwd=tmp_path,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=small_files)
    _, err = process.communicate(timeout=60)
    temporary = ".f_vemo.ttf.vemo_font.%d.0.tmp" % process.pid
    assert err == ("\n[error] cannot finish temporary output %s: %s (os error 27)\n"
                   % (temporary, os.strerror(27))).encode()
    assert process.returncode == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["f.ttf"]


def test_a_report_past_the_file_size_limit_leaves_a_published_success(font, tmp_path):
    # A log already at the limit: the output is written before the report, which then finds no
    # room. The run has succeeded once the output has its name.
    (tmp_path / "f.ttf").write_bytes(font.read_bytes())
    limit = 20 * 1024 * 1024
    log = tmp_path / "big.log"
    with open(log, "wb") as f:
        f.truncate(limit)

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    with open(log, "ab") as stdout:
        result = subprocess.run(
            vemo_command() + ["--allow-missing", "--face-name", "X", "--output", "out.ttf",
                              "f.ttf"], cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=stdout,
            stderr=subprocess.PIPE, preexec_fn=limited, timeout=60)
    assert (result.returncode, result.stderr) == (0, b"")
    assert log.stat().st_size == limit
    reference = tmp_path / "reference"
    reference.mkdir()
    (reference / "f.ttf").write_bytes(font.read_bytes())
    subprocess.run(vemo_command() + ["--allow-missing", "--face-name", "X", "--output", "out.ttf",
                                     "f.ttf"], cwd=reference, stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=60, check=True)
    assert (tmp_path / "out.ttf").read_bytes() == (reference / "out.ttf").read_bytes()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.log", "f.ttf", "out.ttf",
                                                          "reference"]


# A value read wrongly would hold the run for seconds (5s, 601) or more.
@pytest.mark.parametrize("value", ["", "x", "5s", "-5", "601"])
def test_the_test_hook_is_inert_unless_set_to_seconds(font, tmp_path, value):
    (tmp_path / "f.ttf").write_bytes(font.read_bytes())
    env = dict(os.environ, VEMO_TEST_PAUSE_AFTER_TEMP=value)
    started = time.monotonic()
    result = subprocess.run(vemo_command() + ["--face-name", "F", "f.ttf"], cwd=tmp_path, env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert (result.returncode, result.stderr) == (0, b"")
    assert time.monotonic() - started < 4
    assert sorted(p.name for p in tmp_path.iterdir()) == ["f.ttf", "f_vemo.ttf"]
