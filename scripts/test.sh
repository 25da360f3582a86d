#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite: the native unit and
# command-line tests, then the Windows .exe under Wine (skip with VEMO_WINDOWS=0).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --preset default -j "$(nproc)"
if [ "${VEMO_WINDOWS:-1}" = 1 ]; then
  VEMO_NATIVE_BIN="$PWD/build/default/vemo_font" bash scripts/test-windows.sh
fi
