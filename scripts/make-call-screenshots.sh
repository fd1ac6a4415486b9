#!/usr/bin/env bash
# Screenshots of the chat-and-call window in a call and of the incoming-call
# dialog for the README: runs the desktop call test (two programs under
# Xvfb and openbox, with the test registrar and sound server) and copies its
# pictures to docs/.
#
#   scripts/make-call-screenshots.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
(cd "$build" && QUOR_LOCAL_ADDRESS=127.0.0.1 timeout 400 ctest -R '^desktop\.lite\.call_record$' --output-on-failure)
mkdir -p "$root/docs"
cp "$build/artifacts/desktopcalls/call-window-callee.png" "$root/docs/chat-and-call-window.png"
cp "$build/artifacts/desktopcalls/incoming-call.png" "$root/docs/incoming-call.png"
echo "docs/chat-and-call-window.png docs/incoming-call.png"
