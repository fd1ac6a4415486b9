#!/usr/bin/env bash
# Configures and builds everything into ./build (or $QUOR_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUOR_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
