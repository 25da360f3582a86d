#!/usr/bin/env bash
# Builds the tool as shipped (the default preset) and runs the benchmark: IPA Gothic with
# AR PL SungtiL GB as donor unless other fonts are given (arguments go to bench/run.py).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
exec /usr/bin/python3 bench/run.py "$@"
