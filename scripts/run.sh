#!/usr/bin/env bash
# Installs what is missing, builds, and starts the phone. Without a
# configured directory (directoryHost), a private MariaDB server keeps the
# directory in ~/.local/share/quorconf. Pass "lite" to start quorconf-lite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build=$(realpath "${QUOR_BUILD_DIR:-build}")
program=quorconf
[ "${1:-}" = lite ] && program=quorconf-lite

if [ "$program" = quorconf ] && [ -z "${directoryHost:-}" ]; then
  eval "$(bash scripts/services/mariadb.sh ensure-user-server)"
fi

# A desktop normally has a sound server; a bare machine gets a private one
# with a null sink so calls still run.
if ! pactl info >/dev/null 2>&1; then
  pulse_dir=${XDG_RUNTIME_DIR:-/tmp/quorconf-$(id -u)}/quorconf-pulse
  bash scripts/services/pulseaudio.sh start "$pulse_dir"
  export PULSE_SERVER="unix:$pulse_dir/native"
fi

cd "$build/resources/.."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running under a virtual X server (xvfb-run)."
  exec xvfb-run -a "$build/ui/$program"
fi
exec "$build/ui/$program"
