"""Hostile fonts (tools/gen_malformed_corpus.py, hostile_fonts) against the tool's memory and
time: 65,535 glyphs with tiny tables, composites whose naive expansion is exponential, composite
chains 65,530 deep (59,998 in the donor, which the build copies whole), cmaps whose groups cover
all of Unicode or hold one group per code point, a format 4 cmap with 32,767 segments, 5,000
name records; as main font and as donor. Every run, in
check and build mode, must end with status 0 or 1 within the bounds stated in README.md:

    peak RSS  <= 48 MiB + 8 x (main bytes + donor bytes)
    CPU time  <= 2 s + 1 s per MiB of main and donor

Each run is also made under RLIMIT_AS and RLIMIT_CPU set to the bounds (plus the address space
that the program and its libraries take before it reads anything), so an allocation or a loop
that escapes them ends the run with a signal or an abort, not a late measurement. The peak RSS
is taken with wait4 in a small helper process: a child forked from this pytest process would
report this process's RSS as its own. Memory is not measured in sanitizer builds
(VEMO_SANITIZED=1: shadow memory), and time bounds scale with VEMO_SLOW_FACTOR."""
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import ROOT, under_wine, vemo_command, write_pair

sys.path.insert(0, str(ROOT / "tools"))
import gen_malformed_corpus as corpus  # noqa: E402

MIB = 1 << 20
RSS_BASE = 48 * MIB
RSS_PER_BYTE = 8
CPU_BASE = 2.0
CPU_PER_MIB = 1.0
# The program's own mappings (code, libraries, stack) count against RLIMIT_AS before any
# input is read; they do not count as resident memory for the RSS bound.
ADDRESS_SPACE_SLACK = 256 * MIB
SANITIZED = os.environ.get("VEMO_SANITIZED") == "1"
SLOW = float(os.environ.get("VEMO_SLOW_FACTOR") or 1)

pytestmark = pytest.mark.skipif(
    under_wine(), reason="Wine's process memory and time are not the tool's; measured natively")

# Runs argv under the limits and reports status, peak RSS (bytes) and CPU seconds as JSON.
HELPER = r"""
import json, os, resource, sys
address_space, cpu_seconds = int(sys.argv[1]), int(sys.argv[2])
pid = os.fork()
if pid == 0:
    if address_space > 0:
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    resource.setrlimit(resource.RLIMIT_CPU, (cpu_seconds, cpu_seconds))
    fd = os.open(os.devnull, os.O_RDWR)
    os.dup2(fd, 0)
    os.dup2(fd, 1)
    os.execv(sys.argv[3], sys.argv[3:])
_, status, usage = os.wait4(pid, 0)
print(json.dumps({"status": status, "rss": usage.ru_maxrss * 1024,
                  "cpu": usage.ru_utime + usage.ru_stime}))
"""


def bounds(input_bytes):
    rss = RSS_BASE + RSS_PER_BYTE * input_bytes
    cpu = (CPU_BASE + CPU_PER_MIB * input_bytes / MIB) * SLOW
    return rss, cpu


def measured(args, cwd, input_bytes):
    rss, cpu = bounds(input_bytes)
    address_space = 0 if SANITIZED else rss + ADDRESS_SPACE_SLACK
    helper = subprocess.run(
        [sys.executable, "-I", "-S", "-c", HELPER, str(address_space), str(int(cpu) + 1),
         *vemo_command(), *args],
        cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120 + cpu * 4)
    result = json.loads(helper.stdout)
    result["stderr"] = helper.stderr
    return result


@pytest.fixture(scope="module")
def hostile():
    return corpus.hostile_fonts()


def run_case(tmp_path, name, main, donor):
    directory = tmp_path / name
    donor_args = write_pair(directory, main, donor)
    input_bytes = len(main) + len(donor or b"")
    rss_bound, cpu_bound = bounds(input_bytes)
    faults, figures = [], []
    for mode, args in (("check", ["--check", *donor_args, "main.ttf"]),
                       ("build", ["--face-name", "Hostile", "--allow-missing", *donor_args,
                                  "--output", "out.ttf", "main.ttf"])):
        run = measured(args, directory, input_bytes)
        code = os.waitstatus_to_exitcode(run["status"])
        figures.append("%s %s: %d input bytes, status %d, %.1f MiB, %.2f s" % (
            name, mode, input_bytes, code, run["rss"] / MIB, run["cpu"]))
        if code not in (0, 1):
            faults.append("%s: status %d, %r" % (mode, code, run["stderr"][-300:]))
        if code == 1 and not run["stderr"].startswith(b"\n[error] "):
            faults.append("%s: failure without its error line: %r" % (mode, run["stderr"]))
        if not SANITIZED and run["rss"] > rss_bound:
            faults.append("%s: peak RSS %.1f MiB over the bound %.1f MiB" % (
                mode, run["rss"] / MIB, rss_bound / MIB))
        if run["cpu"] > cpu_bound:
            faults.append("%s: CPU %.2f s over the bound %.2f s" % (mode, run["cpu"], cpu_bound))
    return ["%s %s" % (name, f) for f in faults], figures


def test_hostile_fonts_stay_within_the_bounds(hostile, tmp_path):
    with ThreadPoolExecutor() as pool:
        results = list(pool.map(lambda item: run_case(tmp_path, item[0], *item[1]),
                                hostile.items()))
    faults = [f for found, _ in results for f in found]
    print("\n".join(line for _, figures in results for line in figures))
    assert not faults, "\n".join(faults)


def test_the_limits_catch_a_run_over_them(tmp_path):
    # Without this, limits that never bite would pass every font: with the address space held
    # far below what the program needs to start, the run must fail, not succeed.
    main = corpus.corpus()[1]["main"]
    (tmp_path / "main.ttf").write_bytes(main)
    if SANITIZED:
        pytest.skip("memory limits are not applied in sanitizer builds")
    helper = subprocess.run(
        [sys.executable, "-I", "-S", "-c", HELPER, str(4 * MIB), "10", *vemo_command(),
         "--check", "main.ttf"], cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        timeout=60)
    assert os.waitstatus_to_exitcode(json.loads(helper.stdout)["status"]) != 0
