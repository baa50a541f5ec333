#!/usr/bin/env bash
# End-to-end run on a small screen: the real Monitor on a private X server of
# that size, driven only through its window, against tq-sim on a virtual port.
#
# Usage: e2e_screens.sh SCREEN SCALE MONITOR TQ_SIM E2E_CHECK E2E_SCREENS_CHECK
#   SCREEN  the X screen in device pixels, e.g. 800x600
#   SCALE   the device pixel ratio the program runs at (QT_SCALE_FACTOR), 1 or 2
#
# The screen, in the program's logical pixels, is too small for the design
# size, so the window comes up in the compact layout. Checked: the window lies
# whole on the screen; Setup, the port typed in, all eight channels, 300/sec
# and OK, clicked where the scaled controls lie; the empty compact grid;
# Read, N packets, the trace in the compact bands; Stop and save; the .dat and
# .log against what the simulator sent; Setup/OK again and Load of the saved
# file. Every plot check also checks each plot pixel is a sharp SCALE x SCALE
# block of device pixels.
#
# Exit status: 0 passed, 1 failed (the work directory with the screenshots is
# kept and named), 77 skipped (no X server could be started, or no port link
# can be made in /dev).
set -uo pipefail

if [ $# -ne 6 ]; then
  echo "usage: $0 SCREEN SCALE MONITOR TQ_SIM E2E_CHECK E2E_SCREENS_CHECK" >&2
  exit 2
fi
SCREEN=$1 S=$2
MONITOR=$(readlink -f "$3")
SIM=$(readlink -f "$4")
CHECK=$(readlink -f "$5")
SCREENS_CHECK=$(readlink -f "$6")
SW=${SCREEN%x*} SH=${SCREEN#*x}
if [ $((SW / S)) -ge 1024 ] && [ $((SH / S)) -ge 768 ]; then
  echo "e2e: $SCREEN at scale $S holds the design size; this test is for the compact layout" >&2
  exit 2
fi

. "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"

N=500          # data packets the simulator sends
MASK=255       # all eight channels
PACKET=10      # F8, counter, one byte per channel
TITLE='TQ3190 Test-Software'

# A point of the window's client area given at design size (120 pixels per
# inch), on the screen: scaled to 96 pixels per inch, then by the device
# pixel ratio. The points are the middles of controls, so rounding the point
# rather than the control's edges does not matter.
dev() { echo $((S * (($1 * 96 + 60) / 120))); }
click_design() {  # click_design X Y
  xdotool mousemove --window "$WIN" "$(dev "$1")" "$(dev "$2")" click 1
}
park() {  # the pointer off the window: no hover, no tool tip in the screenshots
  xdotool mousemove $((SW - 1)) $((SH - 1))
}

SETUP_BTN=(50 15) READ_BTN=(138 15) LOAD_BTN=(316 15)
SETUP_BOX=(59 69)
COMBO=(70 42)            # ComSetupBox 10,30 159x24: its text field
TRANS_300=(25 163)       # TransBox 10,69 119x109: its last row
CHANNELS=(10 187)        # ChannelBox; check boxes at 10,y
CHECK_Y=(20 39 59 79 98 118 138 158)
OK_BTN=(64 438)          # SetupOKButton 10,423 109x31
READ_BOUNDS=(98 0 80 31) # its caption turns to "Stop" during a run
# The compact plot: Grafik at 8,40 (profile values, not scaled), 780 x 520;
# the 20-pixel status bar along the bottom covers what lies below it.
PLOT_X=8 PLOT_Y=40 PLOT_H=520 STATUS_H=20

e2e_begin xdotool import xdpyinfo xprop xwininfo
start_xvfb "$SCREEN" 70 89
say "Xvfb ${SCREEN} runs on $DISPLAY, the program at scale $S; work directory $WORK"
[ "$S" = 1 ] || export QT_SCALE_FACTOR=$S

start_sim --count "$N" --record "$WORK/sim-record.bin" --seed 1
RECORD=$WORK/sim-record.bin

# ---- The window: whole on the screen --------------------------------------------------

start_monitor "$TITLE"
say "window $WIN at $WIN_X,$WIN_Y, ${WIN_WIDTH}x${WIN_HEIGHT} device pixels"
info=$(xwininfo -id "$WIN")
ax=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
ay=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
aw=$(sed -n 's/^ *Width: *//p' <<<"$info")
ah=$(sed -n 's/^ *Height: *//p' <<<"$info")
bw=$(sed -n 's/^ *Border width: *//p' <<<"$info")
if [ "$ax" -lt "$bw" ] || [ "$ay" -lt "$bw" ] || [ $((ax + aw + bw)) -gt "$SW" ] || [ $((ay + ah + bw)) -gt "$SH" ]; then
  problem "the window ${aw}x${ah} at $ax,$ay is not whole on the ${SCREEN} screen - see $(shot window)"
fi
[ $((WIN_WIDTH / S)) -le 1000 ] \
  || problem "the window is $((WIN_WIDTH / S)) pixels wide at scale $S, too wide for the compact layout"
CLIENT_H=$((WIN_HEIGHT / S))
ROWS=$((CLIENT_H - STATUS_H - PLOT_Y))
[ "$ROWS" -gt "$PLOT_H" ] && ROWS=$PLOT_H
# The eight bands (8 x 61 rows) lie above the status bar.
[ "$ROWS" -gt $((8 * 61)) ] || problem "the status bar covers the plot from its row $ROWS, in the bands"
PX=$((WIN_X + S * PLOT_X)) PY=$((WIN_Y + S * PLOT_Y))

# screen_shows NAME SAMPLES DAT: polls until the plot on screen is the compact
# plot of the first SAMPLES records of DAT; the last screenshot is kept as $shown.
screen_shows() {
  local name=$1 samples=$2 dat=$3 end=$(($(date +%s) + 10))
  shown=$(shot_path "$name")
  park
  while :; do
    import -window root "$shown" 2>/dev/null
    if "$SCREENS_CHECK" plot "$shown" "$PX" "$PY" "$ROWS" "$S" "$dat" "$MASK" "$samples" \
         2>"$WORK/check-$name.txt"; then
      return 0
    fi
    if [ "$(date +%s)" -ge "$end" ]; then
      sed 's/^/    /' "$WORK/check-$name.txt" | head -n 12
      return 1
    fi
    sleep 0.3
  done
}
check() {  # check VERB ARGS...: the checker's findings indented under the step
  "$CHECK" "$@" 2>&1 | sed 's/^/    /'
}

# ---- Setup: the scaled setup panel, OK within reach ----------------------------------------

say "Setup: port $port_name, 300/sec, all eight channels"
focus "$WIN"
click_design "${SETUP_BTN[@]}"
click_design $((SETUP_BOX[0] + COMBO[0])) $((SETUP_BOX[1] + COMBO[1]))
xdotool key ctrl+a
type_text "$port_name"
for k in 3 4 5 6 7; do  # aVR, aVL, aVF, C1, Resp; I, II, III are ticked at start
  click_design $((SETUP_BOX[0] + CHANNELS[0] + 17)) $((SETUP_BOX[1] + CHANNELS[1] + CHECK_Y[k] + 10))
done
click_design $((SETUP_BOX[0] + TRANS_300[0])) $((SETUP_BOX[1] + TRANS_300[1]))
park
shot setup-panel >/dev/null
click_design $((SETUP_BOX[0] + OK_BTN[0])) $((SETUP_BOX[1] + OK_BTN[1]))
screen_shows setup-ok 0 - \
  || die "after Setup/OK the screen does not show the empty compact grid of eight bands - see $shown"
monitor_alive
no_stray_windows "after Setup/OK"

# ---- Read, N packets in the compact bands --------------------------------------------------

read_button() {  # read_button FILE: the Read/Stop button's pixels
  import -window root -crop "$(dev "${READ_BOUNDS[2]}")x$(dev "${READ_BOUNDS[3]}")+$((WIN_X + $(dev "${READ_BOUNDS[0]}")))+$((WIN_Y + $(dev "${READ_BOUNDS[1]}")))" \
    +repage "rgb:$1" 2>/dev/null
}
say "Read"
read_button "$WORK/read-before.rgb"
click_design "${READ_BTN[@]}"
park
run_on() { read_button "$WORK/read-now.rgb" && ! cmp -s "$WORK/read-before.rgb" "$WORK/read-now.rgb"; }
wait_until 20 "run" run_on || die "Read did not start a run (the button did not turn to Stop)"
say "the run is on; the simulator goes on"
sim_go
record_complete() { [ "$(stat -c %s "$RECORD" 2>/dev/null || echo 0)" -ge $((N * PACKET)) ]; }
wait_until 60 "record" record_complete \
  || die "the simulator sent $(stat -c %s "$RECORD" 2>/dev/null || echo 0) of $((N * PACKET)) bytes within 60 s"
drawn() {
  import -window root "$WORK/live.png" 2>/dev/null \
    && "$SCREENS_CHECK" drawn "$WORK/live.png" "$PX" "$PY" "$S" "$RECORD" "$MASK" "$N" 2>/dev/null
}
if wait_until 10 "drawn" drawn; then
  live=$(shot_path live-run)
  cp "$WORK/live.png" "$live"
  say "the screen shows packet $N in the compact bands"
else
  live=$(shot live-run)
  problem "the screen does not show the segments of packet $N 10 s after it was sent - see $live"
fi
monitor_alive
no_stray_windows "during the run"

# ---- Stop and save ---------------------------------------------------------------------------

LOG=$WORK/run.log
DAT=$WORK/run.dat
say "Stop; save as $LOG"
click_design "${READ_BTN[@]}"
dialog '^Confirm' >/dev/null || die "no save question (\"Confirm\") after Stop"
answer '^Confirm' Return || die "the save question did not take Return"
dialog '^Save As' >/dev/null || die "no save dialog after answering Yes"
type_text "$LOG"
xdotool key Return
wait_until 30 "save dialog" dialog_closed '^Save As' || die "the save dialog did not close"
dat_complete() { [ "$(stat -c %s "$DAT" 2>/dev/null || echo 0)" -ge $((16 * (N + 1))) ]; }
wait_until 20 "files" dat_complete || problem "$DAT holds $(stat -c %s "$DAT" 2>/dev/null || echo no) bytes, expected $((16 * (N + 1)))"
[ -f "$DAT" ] && [ -f "$LOG" ] || die "no files were saved"
monitor_alive
no_stray_windows "after saving"
say "saved $(stat -c %s "$DAT") + $(stat -c %s "$LOG") bytes"
check data "$DAT" "$RECORD" "$MASK" "$N" || problem "the .dat file does not hold the $N packets sent"
check log "$LOG" "$DAT" || problem "the .log file does not match the .dat"
say "check: the screen at the end of the run against the saved samples"
"$SCREENS_CHECK" plot "$live" "$PX" "$PY" "$ROWS" "$S" "$DAT" "$MASK" "$N" 2>&1 | sed 's/^/    /' | head -n 12
[ "${PIPESTATUS[0]}" -eq 0 ] \
  || problem "the plot on screen at the end of the run is not the compact plot of the $N samples - see $live"

# ---- Setup/OK again, then Load ----------------------------------------------------------------

say "Setup, OK: the plot is cleared to the empty grid"
click_design "${SETUP_BTN[@]}"
click_design $((SETUP_BOX[0] + OK_BTN[0])) $((SETUP_BOX[1] + OK_BTN[1]))
screen_shows setup-again 0 - \
  || problem "after the second Setup/OK the screen does not show the empty compact grid - see $shown"

say "Load $DAT"
click_design "${LOAD_BTN[@]}"
dialog '^Open' >/dev/null || die "no open dialog after Load"
type_text "$DAT"
xdotool key Return
wait_until 30 "open dialog" dialog_closed '^Open' || die "the open dialog did not close"
screen_shows loaded "$N" "$DAT" \
  || problem "after Load the screen does not show the compact plot of the $N samples - see $shown"
monitor_alive
no_stray_windows "after Load"
shot end >/dev/null

e2e_end
