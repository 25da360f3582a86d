#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite: the native unit and
# command-line tests, the same under the sanitizers (skip with VEMO_SANITIZE=0), a short run of
# every fuzz harness (skip with VEMO_FUZZ=0), then the Windows .exe under Wine (skip with
# VEMO_WINDOWS=0). A plain Release build of the tool and its unit tests, with warnings as errors,
# keeps -O3's warnings out of the code (skip with VEMO_RELEASE=0).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --preset default -j "$(nproc)"
if [ "${VEMO_RELEASE:-1}" = 1 ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMO_WERROR=ON >/dev/null
  cmake --build build/release -j "$(nproc)" --target vemo_font vemo_unit_tests
fi
if [ "${VEMO_SANITIZE:-1}" = 1 ]; then
  bash scripts/test-sanitize.sh
fi
if [ "${VEMO_FUZZ:-1}" = 1 ]; then
  bash scripts/fuzz.sh
fi
if [ "${VEMO_WINDOWS:-1}" = 1 ]; then
  VEMO_NATIVE_BIN="$PWD/build/default/vemo_font" bash scripts/test-windows.sh
fi
