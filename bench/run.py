"""Benchmark of a full vemo_font build against the same job in fontTools and the I/O floor.

Times, as whole processes and interleaved, (a) vemo_font, (b) bench/fonttools_job.py and
(c) the I/O floor: read every input, write an output of vemo_font's output size and flush it
(fsync), as vemo_font publishes its output. Prints the medians, the ratios a/b and a/c, and the
peak resident memory of (a) against the bytes read and written. The machines are shared and
noisy: the ratios are the figures to look at, not the absolute times.

Run with /usr/bin/python3 (Debian's fontTools): scripts/bench.sh builds the tool and runs this.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
IPA_GOTHIC = Path("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf")
SUNGTIL_GB = Path("/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf")
FACE_NAME = "VEMO Gothic"

# The goals: at least 100 times faster than fontTools, within twice the I/O floor, peak memory
# at most 2.5 times the bytes of the input, the donors and the output.
GOAL_A_OVER_B = 1 / 100
GOAL_A_OVER_C = 2.0
GOAL_MEMORY = 2.5


def timed(command, output):
    """Runs a command with the output path cleared first; gives (seconds, peak RSS bytes)."""
    if output.exists():
        output.unlink()
    start = time.perf_counter()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    stderr = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("benchmark job failed (exit %d): %s\n%s" %
                 (child.returncode, " ".join(map(str, command)), stderr.decode(errors="replace")))
    timed.cpu = usage.ru_utime + usage.ru_stime
    return elapsed, usage.ru_maxrss * 1024  # ru_maxrss is in KiB on Linux


def floor_command(inputs, reference, output):
    # cat reads every input once; dd writes the reference bytes to a new file and fsyncs it.
    quoted = " ".join("'%s'" % p for p in inputs)
    return ["/bin/sh", "-c",
            "cat %s > /dev/null && dd if='%s' of='%s' bs=4M conv=fsync status=none"
            % (quoted, reference, output)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vemo", default=str(ROOT / "build" / "default" / "vemo_font"))
    parser.add_argument("--font", default=str(IPA_GOTHIC))
    parser.add_argument("--donor", action="append", help="default: AR PL SungtiL GB")
    parser.add_argument("--runs", type=int, default=11, help="runs of (a) and (c)")
    parser.add_argument("--fonttools-runs", type=int, default=3,
                        help="runs of (b), which takes seconds per run")
    parser.add_argument("--quick", action="store_true", help="one run of each (a smoke test)")
    args = parser.parse_args()
    donors = args.donor if args.donor else [str(SUNGTIL_GB)]
    runs, ft_runs = (1, 1) if args.quick else (args.runs, args.fonttools_runs)
    for path in [args.vemo, args.font] + donors:
        if not Path(path).exists():
            sys.exit("missing: %s" % path)

    work = Path(tempfile.mkdtemp(prefix="vemo_bench_"))
    try:
        out_a, out_b, out_c = work / "a.ttf", work / "b.ttf", work / "c.ttf"
        donor_args = [x for d in donors for x in ("--donor", d)]
        vemo = [args.vemo, "--allow-missing"] + donor_args + [
            "--face-name", FACE_NAME, "--output", str(out_a), args.font]
        fonttools = [sys.executable, str(ROOT / "bench" / "fonttools_job.py")] + donor_args + [
            "--face-name", FACE_NAME, "--output", str(out_b), args.font]

        a_times, a_rss, a_cpu, b_times, c_times = [], [], [], [], []
        elapsed, rss = timed(vemo, out_a)  # warms the page cache; not counted
        reference = work / "reference.ttf"
        shutil.copyfile(out_a, reference)
        floor = floor_command([args.font] + donors, reference, out_c)
        timed(floor, out_c)
        for i in range(runs):
            elapsed, rss = timed(vemo, out_a)
            a_times.append(elapsed)
            a_rss.append(rss)
            a_cpu.append(timed.cpu)
            c_times.append(timed(floor, out_c)[0])
            if i < ft_runs:
                b_times.append(timed(fonttools, out_b)[0])
        for _ in range(ft_runs - len(b_times)):
            b_times.append(timed(fonttools, out_b)[0])

        read_bytes = sum(Path(p).stat().st_size for p in [args.font] + donors)
        written = reference.stat().st_size
        a, b, c = (statistics.median(x) for x in (a_times, b_times, c_times))
        peak = max(a_rss)
        memory_ratio = peak / (read_bytes + written)
        mb = 1e6
        print("font: %s; donors: %s" % (args.font, ", ".join(donors)))
        print("input + donors read: %.1f MB; output written: %.1f MB" %
              (read_bytes / mb, written / mb))
        print("%-26s %5s %10s" % ("job", "runs", "median s"))
        print("%-26s %5d %10.3f" % ("(a) vemo_font", len(a_times), a))
        print("%-26s %5d %10.3f" % ("(b) fontTools job", len(b_times), b))
        print("%-26s %5d %10.3f" % ("(c) I/O floor (fsync)", len(c_times), c))
        print("(a) CPU time (user + sys), median: %.3f s" % statistics.median(a_cpu))

        def verdict(ok):
            return "met" if ok else "NOT met"

        print("a/b = %.4f (vemo_font %.0fx faster; goal >= 100x): %s" %
              (a / b, b / a, verdict(a / b <= GOAL_A_OVER_B)))
        print("a/c = %.2f (goal <= %.1f): %s" % (a / c, GOAL_A_OVER_C, verdict(a / c <= GOAL_A_OVER_C)))
        # No program that reads and writes these bytes beats the floor: b/c bounds b/a.
        print("b/c = %.0f (the I/O floor alone is that many times faster than fontTools)" % (b / c))
        print("peak RSS of (a) = %.1f MB = %.2f x (input + donors + output) (goal <= %.1f): %s" %
              (peak / mb, memory_ratio, GOAL_MEMORY, verdict(memory_ratio <= GOAL_MEMORY)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
