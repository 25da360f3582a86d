#!/usr/bin/env bash
# Installs what is needed, builds, and runs the tool's main job: IPA Gothic as the main font,
# AR PL SungtiL GB and Droid Sans Fallback as donors, into a fresh output folder.
set -euo pipefail
cd "$(dirname "$0")/.."
VEMO_WINDOWS=0 bash scripts/setup.sh
bash scripts/build.sh
out=$(mktemp -d "${TMPDIR:-/tmp}/vemo-demo.XXXXXX")
./build/default/vemo_font \
  --donor /usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf \
  --donor /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf \
  --face-name "VEMO Gothic" \
  --output "$out/ipag_vemo.ttf" \
  /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
echo "output folder: $out"
