#!/usr/bin/env bash
# End-to-end run on one screen of the screen table: the real Monitor on a
# private X server of that size and scale, with a panel under a real window
# manager where the screen has one, driven only through its window against
# tq-sim on a virtual port.
#
# Usage: e2e_screens.sh SCREEN SCALE PANEL MONITOR TQ_SIM E2E_CHECK E2E_SCREENS_CHECK
#   SCREEN  the X screen in device pixels, e.g. 1024x600
#   SCALE   the program's scale factor (QT_SCALE_FACTOR), e.g. 1, 1.25 or 2
#   PANEL   the height of a panel along the bottom edge, 0 for none; with a
#           panel, openbox manages the windows and lemonbar is the panel
#
# Checked from the screen's pixels: the window lies whole on the screen (and
# off the panel); where the plot is and how large, from its plain grey at
# the start, and so the scale the window is laid out at; Setup, the port,
# all eight channels, 300/sec and OK clicked where the controls lie at that
# scale; during the run every module button whole, the packet count and the
# clock whole; after Stop (not saved) Setup, Read, Save, Load and Print whole;
# Save; the plot shown during the run is that of the saved samples: the
# eight bands and the time labels visible above the status bar, each plot
# pixel a sharp block where the plot is shown at a whole multiple of its
# size, the bitmap scaled as a whole where it is shown smaller.
#
# Exit status: 0 passed, 1 failed (the work directory with a screenshot of
# every step is kept and named), 77 skipped (no X server could be started,
# or no port link can be made in /dev).
set -uo pipefail

if [ $# -ne 7 ]; then
  echo "usage: $0 SCREEN SCALE PANEL MONITOR TQ_SIM E2E_CHECK E2E_SCREENS_CHECK" >&2
  exit 2
fi
SCREEN=$1 S=$2 PANEL_H=$3
MONITOR=$(readlink -f "$4")
SIM=$(readlink -f "$5")
CHECK=$(readlink -f "$6")
SCREENS_CHECK=$(readlink -f "$7")

. "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"

N=300          # data packets the simulator sends: four time labels
MASK=255       # all eight channels
PACKET=10      # F8, counter, one byte per channel
TITLE='TQ3190 Test-Software'

tools=(xdotool import xdpyinfo xprop xwininfo xclip)
[ "$PANEL_H" -gt 0 ] && tools+=(openbox lemonbar)
e2e_begin "${tools[@]}"
start_xvfb "$SCREEN" 70 89
say "Xvfb ${SCREEN} runs on $DISPLAY, the program at scale $S, panel ${PANEL_H} px; work directory $WORK"

# ---- A window manager and a panel ----------------------------------------------------------

if [ "$PANEL_H" -gt 0 ]; then
  openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
  desktop_pids+=($!)
  wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  wait_until 20 "openbox" wm_runs || die "openbox did not start: $(tail -n 3 "$WORK/openbox.log")"
  # lemonbar docks along the bottom and reserves its height (a strut). A
  # panel that came up while the window manager was still starting may not
  # be taken into its work area: then the panel is started again.
  workarea() { xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= *//p' | tr -d ' ' | cut -d, -f1-4; }
  WORKAREA="0,0,${SCREEN%x*},$((${SCREEN#*x} - PANEL_H))"
  strut_taken() { [ "$(workarea)" = "$WORKAREA" ]; }
  for try in 1 2 3; do
    echo "panel" | lemonbar -p -b -g "x${PANEL_H}" >/dev/null 2>>"$WORK/lemonbar.log" &
    panel_pid=$!
    wait_until 8 "panel" strut_taken && break
    say "the work area is \"$(workarea)\" with the panel started; starting it again"
    kill "$panel_pid" 2>/dev/null
    wait "$panel_pid" 2>/dev/null
  done
  desktop_pids+=("$panel_pid")
  strut_taken || die "the work area is \"$(workarea)\", not $WORKAREA with the panel: $(cat "$WORK/lemonbar.log")"
  say "openbox and a ${PANEL_H}-px panel: work area $WORKAREA"
else
  WORKAREA="0,0,${SCREEN%x*},${SCREEN#*x}"
fi
[ "$S" = 1 ] || export QT_SCALE_FACTOR=$S

start_sim --count "$N" --record "$WORK/sim-record.bin" --seed 1
RECORD=$WORK/sim-record.bin

# ---- The window: whole on the screen, off the panel --------------------------------------------

start_monitor "$TITLE"
info=$(xwininfo -id "$WIN")
CX=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
CY=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
CW=$(sed -n 's/^ *Width: *//p' <<<"$info")
CH=$(sed -n 's/^ *Height: *//p' <<<"$info")
# The frame the window manager draws around the client area, if any.
read -r fl fr ft fb < <(xprop -id "$WIN" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ',' ; echo)
fl=${fl:-0} fr=${fr:-0} ft=${ft:-0} fb=${fb:-0}
IFS=, read -r wx wy ww wh <<<"$WORKAREA"
say "client area ${CW}x${CH} at $CX,$CY; frame $fl,$fr,$ft,$fb; work area $WORKAREA"
if [ $((CX - fl)) -lt "$wx" ] || [ $((CY - ft)) -lt "$wy" ] \
   || [ $((CX + CW + fr)) -gt $((wx + ww)) ] || [ $((CY + CH + fb)) -gt $((wy + wh)) ]; then
  problem "the window (client ${CW}x${CH} at $CX,$CY with its frame) is not whole in the work area $WORKAREA - see $(shot window)"
fi

# Where the plot lies, from its plain grey before anything is drawn: its
# size gives the profile and the scale the window is laid out at.
start_shot=$(shot start)
read -r PX PY PW PH < <("$SCREENS_CHECK" find-plot "$start_shot" "$CX" "$CY" "$CW" "$CH") \
  || die "no plot found on the screen - see $start_shot"
# What find-plot sees is the plot above the status bar: in the wide profile
# the bar covers the image's last rows (below the time labels).
ROWS=$PH
if [ "$PW" -ge "$(awk -v s="$S" 'BEGIN { printf "%d", 990 * s }')" ]; then
  PROFILE=wide
  PH=$(awk -v s="$S" 'BEGIN { h = 675 * s; printf "%d", h == int(h) ? h : int(h) + 1 }')
  FACTOR=$(awk -v w="$PW" 'BEGIN { printf "%.5f", w / 1000 }')   # device pixels per design pixel
  POINTS=7
else
  PROFILE=compact
  FACTOR=$(awk -v w="$PW" 'BEGIN { printf "%.5f", w / 780 * 96 / 120 }')
  POINTS=$(awk -v w="$PW" -v s="$S" 'BEGIN { printf "%.4f", 6 * w / 780 / s }')
fi
say "the plot: ${PW}x${PH} at $PX,$PY, $ROWS rows above the status bar, the $PROFILE profile; $FACTOR device pixels per design pixel"
PLOT_REGION="${PW}x${ROWS}+${PX}+${PY}"

# A point of the client area at design size (120 pixels per inch), on the screen.
dev() { awk -v v="$1" -v f="$FACTOR" 'BEGIN { printf "%d", v * f + 0.5 }'; }
click_design() {  # click_design X Y
  xdotool mousemove --window "$WIN" "$(dev "$1")" "$(dev "$2")" click 1
}
plot_shows() {  # plot_shows IMAGE SAMPLES DAT
  "$SCREENS_CHECK" plot "$PROFILE" "$1" "$PX" "$PY" "$PW" "$PH" "$ROWS" "$S" "$3" "$MASK" "$2"
}
packet_drawn() {  # packet_drawn IMAGE
  "$SCREENS_CHECK" drawn "$PROFILE" "$1" "$PX" "$PY" "$PW" "$PH" "$S" "$RECORD" "$MASK" "$N"
}
# controls_whole NAME L,T,W,H...: a screenshot, and the controls at those
# design rectangles whole in it.
controls_whole() {
  local name=$1 f
  shift
  f=$(shot "$name")
  "$SCREENS_CHECK" controls "$f" "$CX" "$CY" "$CW" "$CH" "$FACTOR" "$@" 2>&1 | sed 's/^/    /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || problem "controls of the top row are not whole ($name) - see $f"
}
status_whole() {  # status_whole TEXT: the status panel's TEXT and the clock whole
  "$SCREENS_CHECK" status "$1" "$CX" "$CY" "$CW" "$CH" "$POINTS" "$S" "$2"
}

SETUP_BTN=(50 15) READ_BTN=(138 15)
SETUP_BOX=(59 69)
COMBO=(70 42)            # ComSetupBox 10,30 159x24: its text field
TRANS_300=(25 163)       # TransBox 10,69 119x109: its last row
CHANNELS=(10 187)        # ChannelBox; check boxes at 10,y
CHECK_Y=(20 39 59 79 98 118 138 158)
OK_BTN=(64 438)          # SetupOKButton 10,423 109x31
# The top row at design size: idle with a recording, and during a run.
IDLE_ROW=(10,0,80,31 98,0,80,31 187,0,80,31 276,0,80,31 364,0,80,31)
RUN_ROW=(98,0,80,31 463,0,80,31 551,0,80,31 650,0,80,31 738,0,80,31 827,0,80,31 916,0,80,31)
# The Read button's caption turns to "Stop" when the run starts.
RUN_REGION="$(dev 80)x$(dev 31)+$((CX + $(dev 98)))+$((CY))"

# ---- Setup at the window's scale ----------------------------------------------------------------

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
  || die "after Setup/OK the screen does not show the empty grid of eight bands - see $shown"
monitor_alive
no_stray_windows "after Setup/OK"

# ---- Read, N packets: the module buttons, the count and the clock -------------------------------

say "Read"
run_mark
click_design "${READ_BTN[@]}"
park
wait_until 20 "run" run_on || die "Read did not start a run (the button did not turn to Stop)"
sim_go
wait_until 60 "record" record_complete \
  || die "the simulator sent $(stat -c %s "$RECORD" 2>/dev/null || echo 0) of $((N * PACKET)) bytes within 60 s"
if wait_until 10 "drawn" drawn; then
  live=$(shot_path live-run)
  cp "$WORK/live.png" "$live"
  say "the screen shows packet $N"
else
  live=$(shot live-run)
  problem "the screen does not show the segments of packet $N 10 s after it was sent - see $live"
fi
controls_whole run-controls "${RUN_ROW[@]}"
counted() { import -window root "$WORK/status.png" 2>/dev/null && status_whole "$WORK/status.png" "Status: Receiving... $N packets" 2>"$WORK/status.txt"; }
if ! wait_until 10 "count" counted; then
  f=$(shot_path status-bar)
  cp "$WORK/status.png" "$f"
  sed 's/^/    /' "$WORK/status.txt"
  problem "the packet count or the clock is not whole in the status bar - see $f"
fi
monitor_alive
no_stray_windows "during the run"

# ---- Stop, not saved: the idle top row; then Save ------------------------------------------------

LOG=$WORK/run.log
DAT=$WORK/run.dat
say "Stop, not saved"
click_design "${READ_BTN[@]}"
dialog '^Confirm' >/dev/null || die "no save question (\"Confirm\") after Stop"
answer '^Confirm' Escape || die "the save question did not take Escape (No)"
park
wait_until 10 "run ended" run_off || problem "Stop did not end the run (the button stays \"Stop\")"
controls_whole idle-controls "${IDLE_ROW[@]}"
say "Save as $LOG"
click_design 227 15
dialog '^Confirm' >/dev/null || die "no save question (\"Confirm\") after Save"
answer '^Confirm' Return || die "the save question did not take Return"
dialog '^Save As' >/dev/null || die "no save dialog after answering Yes"
type_text "$LOG"
xdotool key Return
wait_until 30 "save dialog" dialog_closed '^Save As' || die "the save dialog did not close"
wait_until 20 "files" dat_complete || problem "$DAT holds $(stat -c %s "$DAT" 2>/dev/null || echo no) bytes, expected $((16 * (N + 1)))"
[ -f "$DAT" ] && [ -f "$LOG" ] || die "no files were saved"
monitor_alive
no_stray_windows "after saving"
check data "$DAT" "$RECORD" "$MASK" "$N" || problem "the .dat file does not hold the $N packets sent"
say "check: the screen at the end of the run against the saved samples"
plot_shows "$live" "$N" "$DAT" 2>&1 | sed 's/^/    /' | head -n 12
[ "${PIPESTATUS[0]}" -eq 0 ] \
  || problem "the plot on screen at the end of the run is not the plot of the $N samples - see $live"
shot end >/dev/null

e2e_end
