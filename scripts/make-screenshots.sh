#!/usr/bin/env bash
# Makes the README's pictures of the login and main windows into docs/:
# quorconf-lite under a virtual X display with openbox, driven by xdotool.
# Nothing registers: the main window is opened with empty fields and shows
# three contacts added through the tool bar.
#
#   bash scripts/make-screenshots.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
[ -x "$build/ui/quorconf-lite" ] || { echo "make-screenshots.sh: build first (scripts/build.sh)" >&2; exit 1; }

if [ -z "${QUOR_SCREENSHOTS_DISPLAY:-}" ]; then
  export QUOR_SCREENSHOTS_DISPLAY=1
  exec timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$build"
fi

source "$root/tests/desktop/desktop.sh"
export QUOR_LOCAL_ADDRESS=127.0.0.1
mkdir -p "$root/docs"
cd "$build"
desktop_start
launch app "$build/ui/quorconf-lite"
login=$(unmanaged_window_of "$app")
click "$login" 450 60
type_text "$login" alice
sleep 0.3
shot "$login" "$root/docs/login-window.png"

click "$login" 450 60
key "$login" ctrl+a
key "$login" BackSpace
key "$login" Return
main=$(window_of "$app" '^Quor - $' 15)
for contact in bob carol dave; do
  click "$main" 270 150 # "Add user"
  dialog=$(window_of "$app" '^Add user$')
  key "$dialog" ctrl+a
  type_text "$dialog" "$contact"
  key "$dialog" Tab
  key "$dialog" ctrl+a
  type_text "$dialog" example.org
  key "$dialog" Return
  wait_window_gone "$dialog"
done
sleep 0.3
shot "$main" "$root/docs/main-window.png"
echo "Made docs/login-window.png and docs/main-window.png"
