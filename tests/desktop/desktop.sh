# Helpers for driving the real programs on a virtual X display, as a person
# would. Source this from a script that runs under xvfb-run:
#
#   xvfb-run -a -s "-screen 0 1024x768x24" bash my-test.sh
#
#   desktop_start                      starts openbox (focus as on a desktop)
#   desktop_stop                       ends what desktop_start and launch began
#   launch VAR PROGRAM [ARGS]          starts PROGRAM in the background, its pid in VAR
#   window_of PID [NAME] [SECONDS]     prints the id of a visible window of PID
#                                      (whose title matches NAME, if given)
#   unmanaged_window_of PID [SECONDS]  a visible window of PID that bypasses the
#                                      window manager (the login window, not
#                                      the start splash)
#   other_process PID [SECONDS]        prints the pid of a process other than PID
#                                      that shows a window on this display
#   wait_window_gone WIN [SECONDS]     returns once WIN is no longer visible
#   wait_keyboard WIN                  returns once WIN has the keyboard (5 s)
#   no_maximize WIN WHAT               fails unless WIN asks for no maximize button
#   click WIN X Y                      left click at window coordinates
#   type_text WIN TEXT / key WIN KEY   keys to the focused widget of WIN
#   shot WIN FILE                      screenshot of the window (root when WIN is "root")
#   wait_for_text FILE PATTERN MESSAGE returns once FILE holds PATTERN (10 s), else fails
#   fail MESSAGE                       message on stderr, exit 1 (cleanup runs);
#                                      the screen goes to $DESKTOP_FAILURE_SHOT if set
#
# Every wait is bounded; desktop_stop runs on exit.

desktop_pids=()

fail() {
  echo "FAIL: $*" >&2
  [ -z "${DESKTOP_FAILURE_SHOT:-}" ] || import -window root "$DESKTOP_FAILURE_SHOT" 2>/dev/null || true
  exit 1
}

desktop_start() {
  [ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under xvfb-run"
  openbox --sm-disable >/dev/null 2>&1 &
  desktop_pids+=($!)
  trap desktop_stop EXIT
  local tries=50
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || fail "openbox did not start"
    sleep 0.1
  done
}

desktop_stop() {
  local pid
  for pid in "${desktop_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${desktop_pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  desktop_pids=()
}

launch() {
  local _var=$1
  shift
  "$@" &
  desktop_pids+=("$!")
  printf -v "$_var" '%s' "$!"
}

# Runs "$@" every 0.1 s until it prints something, and prints that; fails
# once process $1 has ended, returns 1 after $2 seconds.
poll_for_window() {
  local pid=$1 seconds=$2 found
  local tries=$((seconds * 10))
  shift 2
  while [ $tries -gt 0 ]; do
    found=$("$@")
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "process $pid ended while waiting for its window"
    tries=$((tries - 1))
    sleep 0.1
  done
  return 1
}

visible_window() {
  local pid=$1 name=$2
  if [ -n "$name" ]; then
    xdotool search --all --onlyvisible --pid "$pid" --name "$name" 2>/dev/null | head -n 1 || true
  else
    xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true
  fi
}

window_of() {
  local pid=$1 name=${2:-} seconds=${3:-10}
  poll_for_window "$pid" "$seconds" visible_window "$pid" "$name" ||
    fail "no visible window${name:+ named '$name'} of process $pid after ${seconds}s"
}

wait_for_text() {
  local file=$1 pattern=$2 message=$3
  for _ in $(seq 50); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.2
  done
  fail "$message"
}

override_redirect_window() {
  local pid=$1 win
  for win in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
    if xwininfo -id "$win" 2>/dev/null | grep -q 'Override Redirect State: yes'; then
      echo "$win"
      return 0
    fi
  done
}

unmanaged_window_of() {
  local pid=$1 seconds=${2:-10}
  poll_for_window "$pid" "$seconds" override_redirect_window "$pid" ||
    fail "no window of process $pid bypasses the window manager after ${seconds}s"
}

other_process() {
  local old=$1 seconds=${2:-10} win pid
  local tries=$((seconds * 10))
  while [ $tries -gt 0 ]; do
    for win in $(xdotool search --onlyvisible --name '' 2>/dev/null || true); do
      pid=$(xdotool getwindowpid "$win" 2>/dev/null || true)
      if [ -n "$pid" ] && [ "$pid" != "$old" ]; then
        echo "$pid"
        return 0
      fi
    done
    tries=$((tries - 1))
    sleep 0.1
  done
  fail "no other process shows a window after ${seconds}s"
}

wait_window_gone() {
  local win=$1 seconds=${2:-10}
  local tries=$((seconds * 10))
  while [ $tries -gt 0 ]; do
    xwininfo -id "$win" 2>/dev/null | grep -q 'Map State: IsViewable' || return 0
    tries=$((tries - 1))
    sleep 0.1
  done
  fail "window $win still shown after ${seconds}s"
}

wait_keyboard() {
  local win=$1
  for _ in $(seq 50); do
    [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$win" ] && return 0
    sleep 0.1
  done
  fail "window $win does not get the keyboard"
}

# The Motif hints name the functions and decorations a window asks for:
# maximize is 0x10 among the functions, 0x40 among the decorations.
no_maximize() {
  local hints
  hints=($(xprop -id "$1" _MOTIF_WM_HINTS | sed 's/.*= //; s/,//g'))
  [ "${#hints[@]}" -ge 3 ] || fail "$2 sets no Motif hints"
  (( (hints[1] & 0x10) == 0 && (hints[2] & 0x40) == 0 )) || fail "$2 offers a maximize button"
}

# The window's top left corner on the screen. xdotool's own geometry is off
# by the frame under openbox; xwininfo's absolute corner is the client's.
window_corner() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'
}

# mousemove --sync waits for the pointer to move, which it never does when it
# is already on the spot (xdotool gives up after some 15 s): move only if needed.
click() {
  local win=$1 corner x y
  corner=($(window_corner "$win"))
  x=$((corner[0] + $2)) y=$((corner[1] + $3))
  [ "$(xdotool getmouselocation --shell | head -n 2 | tr '\n' ' ')" = "X=$x Y=$y " ] ||
    xdotool mousemove --sync "$x" "$y"
  xdotool click 1
}

type_text() {
  xdotool type --delay 20 "$2"
}

key() {
  xdotool key "$2"
}

shot() {
  local win=$1 file=$2
  mkdir -p "$(dirname "$file")"
  if [ "$win" = root ]; then
    import -window root "$file"
  else
    import -window "$win" "$file"
  fi
}
