#!/usr/bin/env bash
# Builds the SDP parser fuzzer with clang and runs it for a bounded time.
# Usage: fuzz-sdp.sh <clang++> <work dir> <seconds>
set -euo pipefail

clangxx=$1
work=$2
seconds=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

mkdir -p "$work/corpus"
"$clangxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I"$root/sipua" -I"$root/media" \
  "$root/sipua/SdpNegotiator.cpp" "$here/SdpParserFuzz.cpp" -o "$work/sdp-fuzzer"

# New inputs go to the work corpus; the seeds in the repository stay untouched.
cd "$work"
timeout $((seconds + 60)) ./sdp-fuzzer -max_total_time="$seconds" -max_len=4096 \
  -dict="$here/sdp.dict" -print_final_stats=1 "$work/corpus" "$here/corpus"
