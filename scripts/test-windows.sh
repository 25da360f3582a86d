#!/usr/bin/env bash
# Cross-builds vemo_font.exe with MinGW-w64, then runs the Windows checks (vemo_win_tests.exe)
# and the whole command-line suite against it under Wine; the suite's test_windows_* files also
# check that the .exe needs no DLL beyond Windows' own.
# Environment: WINEPREFIX (default build/win-prefix, created on first use, about 10 s);
# VEMO_NATIVE_BIN (see below). Arguments are passed to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
exe=$root/build/windows/vemo_font.exe

# The Linux binary, for the tests that compare the two byte for byte (VEMO_NATIVE_BIN names an
# existing one, such as build/default/vemo_font after scripts/build.sh).
native_bin=${VEMO_NATIVE_BIN:-}
if [ -z "$native_bin" ]; then
  native_dir=$root/build/win-native
  cmake -S . -B "$native_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_BUILD_TESTS=OFF -DVEMO_WERROR=ON \
    >/dev/null
  cmake --build "$native_dir" --target vemo_font -j "$(nproc)"
  native_bin=$native_dir/vemo_font
fi

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$root/build/win-prefix}
# No Mono or Gecko installer when the prefix is created.
export WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$WINEPREFIX"
# One wineserver for the whole run keeps each start of the tool well under a second. A server
# that is already running for this prefix is used as it is and left running.
if wineserver -p; then
  trap 'wineserver -k || true' EXIT
fi
wine cmd /c exit >/dev/null 2>&1 || true  # creates the prefix on first use

echo "== Windows checks (vemo_win_tests.exe)"
wine "$root/build/windows/vemo_win_tests.exe"

echo "== command-line suite under Wine"
VEMO_FONT_CMD="wine $(printf %q "$exe")" VEMO_NATIVE_BIN="$(realpath "$native_bin")" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$@" "$root/tests/cli"
