"""The benchmark script runs end to end (one run of each job on small fixture fonts), so that
it does not rot; its figures are not checked here, the machines being shared and noisy."""
import os
import re
import subprocess
import sys

from cli_fonts import donor_font, mapped_font, mapping_pairs
from conftest import ROOT, under_wine, vemo_command

import pytest

PAIRS = mapping_pairs()


@pytest.mark.skipif(under_wine(), reason="the benchmark times the native binary")
def test_bench_quick_run_reports_every_figure(tmp_path):
    pairs = PAIRS[:40]
    dropped = [source for source, _ in pairs[:6]]
    font = mapped_font(tmp_path / "main.ttf", pairs, drop_sources=dropped)
    donor = donor_font(tmp_path / "donor.ttf", dropped, upem=2048)
    result = subprocess.run(
        [sys.executable, str(ROOT / "bench" / "run.py"), "--quick", "--vemo", vemo_command()[0],
         "--font", str(font), "--donor", str(donor)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
        env=dict(os.environ, TMPDIR=str(tmp_path)))
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    out = result.stdout.decode()
    for job in ("(a) vemo_font", "(b) fontTools job", "(c) I/O floor (fsync)"):
        assert re.search(re.escape(job) + r" +1 +\d+\.\d{3}\n", out), out
    assert re.search(r"a/b = \d+\.\d{4} ", out), out
    assert re.search(r"a/c = \d+\.\d{2} ", out), out
    assert re.search(r"peak RSS of \(a\) = \d+\.\d MB = \d+\.\d\d x", out), out
    # The benchmark cleans up after itself.
    assert not list(tmp_path.glob("vemo_bench_*"))
