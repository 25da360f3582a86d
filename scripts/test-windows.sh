#!/usr/bin/env bash
# Cross-builds vemo_font.exe with MinGW-w64, checks that it needs no DLL beyond Windows' own,
# then runs the Windows checks and the whole command-line suite against it under Wine.
# Environment: WINEPREFIX (default build/win-prefix, created on first use, about 10 s).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
exe=$root/build/windows/vemo_font.exe

# The Linux binary, for the tests that compare the two byte for byte.
native_dir=$root/build/win-native
cmake -S . -B "$native_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMO_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$native_dir" --target vemo_font -j "$(nproc)"

echo "== imports of vemo_font.exe"
allowed='^(kernel32|msvcrt|ntdll|user32|advapi32|shell32|ws2_32|bcrypt|ucrtbase|api-ms-win-.*)\.dll$'
bad=0
for exe_file in "$exe" "$root/build/windows/vemo_win_tests.exe"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe_file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  for dll in $dlls; do
    echo "  $(basename "$exe_file"): $dll"
    if ! echo "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$allowed"; then
      echo "not a Windows system DLL: $dll" >&2
      bad=1
    fi
  done
done
[ "$bad" = 0 ]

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
VEMO_FONT_CMD="wine $(printf %q "$exe")" VEMO_NATIVE_BIN="$native_dir/vemo_font" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$@" "$root/tests/cli"
