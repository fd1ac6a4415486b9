#!/usr/bin/env bash
# Makes every run-time image and sound of the windows into the folder given
# (default ./resources): icons converted from the Breeze icon theme, the
# window backgrounds drawn with ImageMagick, the sounds synthesised with sox.
set -euo pipefail
out=${1:-resources}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
theme=/usr/share/icons/breeze/actions
green='#27ae60' blue='#2980b9' grey='#a7adb3'

# icon NAME SIZE SVG [COLOUR]: the theme's SVG as a SIZE x SIZE PNG; COLOUR
# replaces the theme's text colour, so a monochrome icon can be tinted or
# greyed out for its "off" picture.
icon() {
  local name=$1 size=$2 svg=$theme/$3.svg colour=${4:-}
  [ -r "$svg" ] || { echo "make-resources.sh: no icon $svg" >&2; exit 1; }
  if [ -n "$colour" ]; then
    sed -e "s/#232629/$colour/g" "$svg" >"$work/$name.svg"
    svg=$work/$name.svg
  fi
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$out/$name.png"
}

# Presence and the row's actions (16x16).
icon online 16 16/im-user-online
icon offline 16 16/im-user-offline
icon callaccept 16 16/call-start "$green"
icon calldisabled 16 16/call-start "$grey"
icon calldeny 16 16/call-stop
icon chat 16 16/dialog-messages "$blue"
icon chatdisabled 16 16/dialog-messages "$grey"
icon rec 16 16/media-record
icon file 16 16/document-open
# The tool bar (20x20); the two group icons also serve the rows and the chat
# window, which draw them at 16x16.
icon conferencing 20 22/user-others "$blue"
icon joinconferencing 20 22/user-group-new "$blue"
icon joinconferencingoff 20 22/user-group-new "$grey"
icon adduser 20 22/list-add-user
icon deluser 20 22/list-remove-user
icon tool 20 22/configure

# The login picture: a title band on the left, a light panel holding the
# login form (x 300-670, y 10-140) and a dark strip along the bottom where
# the registration messages are drawn in red or green.
convert -size 700x240 xc:'#eef2f6' \
  \( -size 280x240 gradient:'#1d3557-#2f6690' \) -geometry +0+0 -composite \
  -fill white -stroke '#c9d3de' -draw 'roundrectangle 290,4 690,150 8,8' \
  -stroke none -fill '#1f2933' -draw 'rectangle 280,205 700,240' \
  -font "$bold" -fill white -pointsize 40 -annotate +28+100 'quorconf' \
  -font "$font" -pointsize 15 -fill '#d8e6f2' -annotate +30+130 'SIP phone and conferencing' \
  -fill '#9fb8cf' -pointsize 12 -annotate +30+220 'Log in to your registrar' \
  "$out/quorconf.png"

# The main window, 350x600: a header band, a light strip for the tool bar
# at the right and a white list area for the contact rows.
convert -size 350x600 xc:white \
  \( -size 350x110 gradient:'#1d3557-#2f6690' \) -geometry +0+0 -composite \
  -fill '#e4ebf2' -draw 'rectangle 0,110 350,150' \
  -fill '#c9d3de' -draw 'rectangle 0,150 350,151' \
  -font "$bold" -fill white -pointsize 30 -annotate +18+62 'quorconf' \
  -font "$font" -pointsize 13 -fill '#d8e6f2' -annotate +20+88 'Contacts and presence' \
  -fill '#4a5a6a' -pointsize 12 -annotate +12+136 'Contacts' \
  "$out/screen.png"

# The chat-and-call window, 600x300: white boxes behind the chat history
# and the input line, a bar behind the ">" toggle, and the call panel.
convert -size 600x300 xc:'#eef2f6' \
  -fill white -stroke '#c9d3de' -draw 'roundrectangle 8,8 372,232 6,6' \
  -draw 'roundrectangle 15,250 385,292 6,6' \
  -stroke none -fill '#dde3ea' -draw 'rectangle 388,0 408,300' \
  -fill '#e4ebf2' -draw 'rectangle 409,0 600,300' \
  -fill white -stroke '#c9d3de' -draw 'roundrectangle 424,8 590,100 6,6' \
  "$out/userscreen.png"

# Sounds, 16 kHz mono. part NAME SECONDS [sox synth arguments]: one piece;
# join OUT PIECES...: the pieces one after the other.
part() {
  local name=$1 seconds=$2
  shift 2
  if [ $# -eq 0 ]; then
    sox -q -n -r 16000 -b 16 -c 1 "$work/$name.wav" trim 0 "$seconds"
  else
    sox -q -n -r 16000 -b 16 -c 1 "$work/$name.wav" synth "$seconds" "$@"
  fi
}
join() {
  local target=$1
  shift
  sox -q "${@/#/$work/}" "$out/$target"
}
# Ring (incoming call, looped): two trilled bell bursts, then a pause.
part burst 0.4 sine 440 sine 480 tremolo 20 90 vol 0.6
part gap 0.2
part pause 2.0
join ring.wav burst.wav gap.wav burst.wav pause.wav
# Ringback while calling (looped): a 425 Hz tone for a second, then quiet.
part ringback 1.0 sine 425 fade 0.02 1.0 0.02 vol 0.4
part quiet 3.0
join call.wav ringback.wav quiet.wav
# Hung up: three short busy beeps.
part beep 0.25 sine 425 fade 0.01 0.25 0.01 vol 0.5
part off 0.25
join hungup.wav beep.wav off.wav beep.wav off.wav beep.wav
# Message: a short two-note chime.
part low 0.12 pluck E5 fade 0 0.12 0.06 vol 0.6
part high 0.35 pluck B5 fade 0 0.35 0.3 vol 0.6
join im.wav low.wav high.wav
# A contact came online: a rising three-note chime.
part first 0.1 pluck C5 fade 0 0.1 0.04 vol 0.5
part second 0.1 pluck E5 fade 0 0.1 0.04 vol 0.5
part third 0.3 pluck G5 fade 0 0.3 0.25 vol 0.5
join online.wav first.wav second.wav third.wav
