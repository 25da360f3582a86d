#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset fuzz, clang), writes their seeds from the fixture and real
# fonts, and runs each harness for FUZZ_SECONDS (default 20); any crash, sanitizer report, leak,
# timeout or broken invariant fails the run and leaves the input in build/fuzz/artifacts/<harness>/.
#   FUZZ_SECONDS=600            run longer
#   FUZZ_HARNESSES="glyph_fuzz" run only these harnesses (default: every fuzz/*_fuzz.cpp)
#   FUZZ_JOBS=4                 harnesses run at once (default: the number of cores)
#   FUZZ_CORPUS=DIR             keep the grown corpus in DIR/<harness> across runs
#                               (default: build/fuzz/corpus, emptied each run)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-$(nproc)}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

out=build/fuzz
rm -rf "$out/seeds" "$out/artifacts" "$out/logs"
/usr/bin/python3 fuzz/make_seeds.py "$out/seeds" >/dev/null
if [ -n "${FUZZ_CORPUS:-}" ]; then
  corpus=$FUZZ_CORPUS
else
  corpus=$out/corpus
  rm -rf "$corpus"
fi
if [ -n "${FUZZ_HARNESSES:-}" ]; then
  read -r -a harnesses <<<"$FUZZ_HARNESSES"
else
  harnesses=()
  for f in fuzz/*_fuzz.cpp; do harnesses+=("$(basename "$f" .cpp)"); done
fi

run_one() {
  local h=$1
  mkdir -p "$corpus/$h" "$out/artifacts/$h" "$out/logs"
  # The regressions join the seeds so every run starts from the inputs that once failed.
  local dirs=("$corpus/$h" "$out/seeds/$h")
  [ -d "fuzz/regressions/$h" ] && dirs+=("fuzz/regressions/$h")
  PATH=/usr/lib/llvm-19/bin:$PATH ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer \
    ASAN_OPTIONS=detect_leaks=1:print_stacktrace=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/$h" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$h/" "${dirs[@]}" \
    >"$out/logs/$h.log" 2>&1
}

pids=()
status=0
for h in "${harnesses[@]}"; do
  [ -x "$out/$h" ] || { echo "no harness $h" >&2; exit 1; }
  run_one "$h" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

printf '%-24s %12s %8s %8s %s\n' harness executions cov ft result
for h in "${harnesses[@]}"; do
  log=$out/logs/$h.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  if grep -qE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|fuzz invariant broken' "$log" \
     || [ -z "$execs" ]; then
    result="FAILED (see $log and $out/artifacts/$h/)"
    status=1
  else
    result=ok
  fi
  printf '%-24s %12s %8s %8s %s\n' "$h" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
if [ "$status" != 0 ]; then
  for h in "${harnesses[@]}"; do
    if ls "$out/artifacts/$h"/* >/dev/null 2>&1; then
      echo "--- $h"
      grep -E -A30 'ERROR:|runtime error|fuzz invariant broken' "$out/logs/$h.log" | head -60
    fi
  done
fi
exit "$status"
