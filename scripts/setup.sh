#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips what is present.
set -euo pipefail

packages=(
  g++ cmake ninja-build libgtest-dev nlohmann-json3-dev
  python3 python3-fonttools python3-pytest python3-pil python3-freetype
  unicode-data opencc opentype-sanitizer
  fonts-ipafont-gothic fonts-arphic-gbsn00lp fonts-droid-fallback fonts-dejavu-core
  fonts-wqy-microhei fonts-horai-umefont
)
if [ "${VEMO_FUZZ:-1}" = 1 ]; then
  # libFuzzer comes with clang's runtime libraries; clang 19 builds C++23 with libstdc++ 12.
  packages+=(clang-19 libclang-rt-19-dev)
fi
if [ "${VEMO_WINDOWS:-1}" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
