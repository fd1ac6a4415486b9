#!/usr/bin/env bash
# Makes the run-time images and sounds into the folder given (default
# ./resources): drawn with ImageMagick, sounds synthesised with sox.
set -euo pipefail
out=${1:-resources}
mkdir -p "$out"

convert -size 400x240 gradient:'#1d3557-#457b9d' \
  -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -fill white -pointsize 42 -gravity center -annotate +0-20 'quorconf' \
  -pointsize 16 -annotate +0+30 'SIP phone and conferencing' "$out/quorconf.png"

tone() { sox -q -n -r 16000 -b 16 -c 1 "$out/$1" synth "${@:2}"; }
tone ring.wav   0.4 sine 440 sine 480 : synth 0.2 sine 0 : synth 0.4 sine 440 sine 480 vol 0.5
tone call.wav   1.0 sine 425 vol 0.4
tone hungup.wav 0.15 sine 480 : synth 0.1 sine 0 : synth 0.15 sine 480 vol 0.4
tone im.wav     0.08 sine 880 : synth 0.08 sine 1320 vol 0.4
tone online.wav 0.1 sine 660 : synth 0.1 sine 990 vol 0.4
