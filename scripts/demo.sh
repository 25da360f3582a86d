#!/usr/bin/env bash
# Installs what is needed, builds, and runs the tool's main job on Debian's IPA Gothic.
set -euo pipefail
cd "$(dirname "$0")/.."
VEMO_WINDOWS=0 bash scripts/setup.sh
bash scripts/build.sh
./build/default/vemo_font --check /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
