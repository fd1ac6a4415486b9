#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest. The
# tests start their own services (MariaDB, kamailio, PulseAudio, sipp and the
# peer phones) on 127.0.0.1 and stop them again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build=${QUOR_BUILD_DIR:-build}
cd "$build"
# SIP and media of the phones under test stay on loopback.
export QUOR_LOCAL_ADDRESS=127.0.0.1
timeout 3000 ctest --output-on-failure -j"$(nproc)" --timeout 600
