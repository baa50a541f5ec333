#!/usr/bin/env bash
# End-to-end run as an operator does it: the real Monitor on a private X
# server, driven only through its window (mouse clicks at the controls' design
# positions, typed text), against tq-sim on a virtual port in /dev.
#
# Usage: e2e_operator.sh MONITOR TQ_SIM E2E_CHECK
#
# Setup (port typed into the combo box, all eight channels, 300/sec), OK,
# Read, N packets, Stop, save; the .dat, the .log and the screen are checked
# against what the simulator sent; a save name ending in .dat is refused on
# the way. Then Setup/OK again (the plot is cleared), Load of the saved file,
# Print to a PDF file, a FIFO refused by Load, a run ended when its port
# went away, and SIGTERM closing the program and releasing the port's lock.
#
# Exit status: 0 passed, 1 failed (the work directory with the screenshots is
# kept and named), 77 skipped (no X server could be started, or no port link
# can be made in /dev).
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 MONITOR TQ_SIM E2E_CHECK" >&2
  exit 2
fi
MONITOR=$(readlink -f "$1")
SIM=$(readlink -f "$2")
CHECK=$(readlink -f "$3")

N=500          # data packets the simulator sends
MASK=255       # all eight channels
PACKET=10      # F8, counter, one byte per channel
TITLE='TQ3190 Test-Software'

# Design positions in the window's client area (wide profile).
PLOT_X=12 PLOT_Y=40      # Grafik
PLOT_ROWS=670            # the status bar covers the plot's last 5 rows
SETUP_BTN=(50 15) READ_BTN=(138 15) LOAD_BTN=(316 15) PRINT_BTN=(404 15)
SETUP_BOX=(59 69)        # the setup panel; controls below are inside it
COMBO=(70 42)            # ComSetupBox 10,30 159x24: its text field
TRANS_300=(25 163)       # TransBox 10,69 119x109: its last row
CHANNELS=(10 187)        # ChannelBox; check boxes at 10,y, indicator 7 px in
CHECK_Y=(20 39 59 79 98 118 138 158)
OK_BTN=(64 438)          # SetupOKButton 10,423 109x31
CAL_BTN=(916 0 80 31)    # shown only while a run is on

. "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"

# ---- 1. X server --------------------------------------------------------------

e2e_begin xdotool import xdpyinfo xprop xclip
start_xvfb 1280x1024 90 99
say "Xvfb runs on $DISPLAY; work directory $WORK"

# ---- 2. Simulator on a virtual port in /dev --------------------------------------

RECORD=$WORK/sim-record.bin
start_sim --count "$N" --record "$RECORD" --seed 1
name=$port_name

# ---- 3. The program's window ---------------------------------------------------------

start_monitor "$TITLE"
say "window $WIN at $WIN_X,$WIN_Y, client area ${WIN_WIDTH:-?}x${WIN_HEIGHT:-?}"
PLOT_REGION="1000x${PLOT_ROWS}+$((WIN_X + PLOT_X))+$((WIN_Y + PLOT_Y))"
[ "${WIN_WIDTH:-0}" = 1016 ] && [ "${WIN_HEIGHT:-0}" = 740 ] \
  || problem "the client area is ${WIN_WIDTH:-?}x${WIN_HEIGHT:-?}, expected 1016x740"

click() {  # click X Y, in client coordinates
  xdotool mousemove --window "$WIN" "$1" "$2" click 1
}
# The checks of the screen that the helpers of e2e_lib.sh poll.
plot_shows() {  # plot_shows IMAGE SAMPLES DAT
  "$CHECK" plot "$1" $((WIN_X + PLOT_X)) $((WIN_Y + PLOT_Y)) "$PLOT_ROWS" "$3" "$MASK" "$2"
}
packet_drawn() {  # packet_drawn IMAGE
  "$CHECK" drawn "$1" $((WIN_X + PLOT_X)) $((WIN_Y + PLOT_Y)) "$RECORD" "$MASK" "$N"
}
# The module buttons appear when a run starts (Calibrate, the last of them).
RUN_REGION="${CAL_BTN[2]}x${CAL_BTN[3]}+$((WIN_X + CAL_BTN[0]))+$((WIN_Y + CAL_BTN[1]))"

# ---- 4. Setup ------------------------------------------------------------------------

say "Setup: port $name, 300/sec, all eight channels"
focus "$WIN"
click "${SETUP_BTN[@]}"
click $((SETUP_BOX[0] + COMBO[0])) $((SETUP_BOX[1] + COMBO[1]))
xdotool key ctrl+a
type_text "$name"
for k in 3 4 5 6 7; do  # aVR, aVL, aVF, C1, Resp; I, II, III are ticked at start
  click $((SETUP_BOX[0] + CHANNELS[0] + 17)) $((SETUP_BOX[1] + CHANNELS[1] + CHECK_Y[k] + 10))
done
click $((SETUP_BOX[0] + TRANS_300[0])) $((SETUP_BOX[1] + TRANS_300[1]))
park
shot setup-panel >/dev/null
click $((SETUP_BOX[0] + OK_BTN[0])) $((SETUP_BOX[1] + OK_BTN[1]))
# The configuration waits on the line for the held simulator; the plot shows
# the empty bands of the eight channels.
screen_shows setup-ok 0 - \
  || problem "after Setup/OK the screen does not show the empty grid - see $shown"
monitor_alive
no_stray_windows "after Setup/OK"

# ---- 5. Read, N packets --------------------------------------------------------------

say "Read"
run_mark
click "${READ_BTN[@]}"
park
wait_until 20 "run" run_on || die "Read did not start a run (the module buttons did not appear)"
shot run-started >/dev/null
say "the run is on; the simulator goes on"
kill -CONT "$sim_pid"

wait_until 60 "record" record_complete \
  || die "the simulator sent $(stat -c %s "$RECORD" 2>/dev/null || echo 0) of $((N * PACKET)) bytes within 60 s"
[ "$(stat -c %s "$RECORD")" -eq $((N * PACKET)) ] \
  || die "the simulator recorded $(stat -c %s "$RECORD") bytes, expected $N packets of $PACKET (channels not all ticked?)"
say "the simulator has sent $N packets"
if wait_until 10 "drawn" drawn; then
  say "the screen shows packet $N"
  live=$(shot_path live-run)
  cp "$WORK/live.png" "$live"
else
  live=$(shot live-run)
  problem "the screen does not show the segments of packet $N 10 s after it was sent - see $live"
  sleep 1  # let the program take in what is on the line all the same
fi
monitor_alive
no_stray_windows "during the run"

# ---- 6. Stop and save ------------------------------------------------------------------

LOG=$WORK/run.log
DAT=$WORK/run.dat
PDF=$WORK/print.pdf
say "Stop; save as $LOG"
click "${READ_BTN[@]}"
dialog '^Confirm' >/dev/null || die "no save question (\"Confirm\") after Stop"
answer '^Confirm' Return || die "the save question did not take Return"
dialog '^Save As' >/dev/null || die "no save dialog after answering Yes"
# A name ending in .dat would make both files one path: refused, asked again.
say "save as $WORK/run.dat first: refused"
type_text "$WORK/run.dat"
xdotool key Return
box_titled ' Error creating File' >/dev/null \
  || die "no box titled exactly \" Error creating File\" for a .dat save name (windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|'))"
answer '^ Error creating File$' Return || die "the refusal box did not take Return"
dialog '^Save As' >/dev/null || die "no save dialog again after the refusal"
[ -e "$WORK/run.dat" ] && problem "the refused name $WORK/run.dat was written"
type_text "$LOG"
xdotool key Return
wait_until 30 "save dialog" dialog_closed '^Save As' || die "the save dialog did not close"
wait_until 20 "files" dat_complete || problem "$DAT holds $(stat -c %s "$DAT" 2>/dev/null || echo no) bytes, expected $((16 * (N + 1)))"
[ -f "$DAT" ] && [ -f "$LOG" ] || die "no files were saved"
park
monitor_alive
no_stray_windows "after saving"
saved=$(shot saved)
say "saved $(stat -c %s "$DAT") + $(stat -c %s "$LOG") bytes"

say "check: .dat against the simulator's packets"
check data "$DAT" "$RECORD" "$MASK" "$N" || problem "the .dat file does not hold the $N packets sent"
say "check: .log against the .dat"
check log "$LOG" "$DAT" || problem "the .log file does not match the .dat"
say "check: screen during the run (grid, labels, trace) against the saved samples"
check plot "$live" $((WIN_X + PLOT_X)) $((WIN_Y + PLOT_Y)) "$PLOT_ROWS" "$DAT" "$MASK" "$N" \
  || problem "the plot on screen at the end of the run is not the plot of the $N samples - see $live"
check plot "$saved" $((WIN_X + PLOT_X)) $((WIN_Y + PLOT_Y)) "$PLOT_ROWS" "$DAT" "$MASK" "$N" \
  || problem "the plot on screen after saving is not the plot of the $N samples - see $saved"

# ---- 7. Setup/OK again, then Load ----------------------------------------------------------

say "Setup, OK: the plot is cleared to the empty grid"
click "${SETUP_BTN[@]}"
click $((SETUP_BOX[0] + OK_BTN[0])) $((SETUP_BOX[1] + OK_BTN[1]))
screen_shows setup-again 0 "$DAT" \
  || problem "after Setup/OK the screen does not show the empty grid - see $shown"
monitor_alive
no_stray_windows "after the second Setup/OK"

say "Load $DAT"
click "${LOAD_BTN[@]}"
dialog '^Open' >/dev/null || die "no open dialog after Load"
type_text "$DAT"
xdotool key Return
wait_until 30 "open dialog" dialog_closed '^Open' || die "the open dialog did not close"
screen_shows loaded "$N" "$DAT" \
  || problem "after Load the screen does not show the plot of the $N samples - see $shown"
monitor_alive
no_stray_windows "after Load"

# ---- 8. Print to a PDF file ---------------------------------------------------------------

say "Print to $PDF"
click "${PRINT_BTN[@]}"
dialog '^Print' >/dev/null || die "no print dialog after Print"
shot print-dialog >/dev/null
# Qt's own print dialog: printer "Print to File (PDF)" (the only one without a
# print system), its "Output file" field reached by its shortcut Alt+F.
xdotool key alt+f ctrl+a
type_text "$PDF"
xdotool key Return
if ! wait_until 30 "print dialog" dialog_closed '^Print'; then
  problem "the print dialog did not take the output file and close; closed with Escape"
  xdotool key Escape
elif ! wait_until 30 "pdf" test -s "$PDF"; then
  problem "no PDF was printed to $PDF"
elif command -v pdfinfo >/dev/null && command -v pdfimages >/dev/null; then
  wait_until 10 "pdf" pdfinfo "$PDF" >/dev/null 2>&1
  info=$(pdfinfo "$PDF" 2>&1)
  pages=$(sed -n 's/^Pages: *//p' <<<"$info")
  read -r pw ph < <(sed -n 's/^Page size: *\([0-9.]*\) x \([0-9.]*\).*/\1 \2/p' <<<"$info")
  say "printed: $pages page(s), ${pw:-?} x ${ph:-?} pt"
  [ "$pages" = 1 ] || problem "the print has ${pages:-no} pages, expected 1"
  awk -v w="${pw:-0}" -v h="${ph:-0}" 'BEGIN { exit !(w > h) }' || problem "the printed page is not landscape ($pw x $ph)"
  pdfimages -png "$PDF" "$WORK/printed" 2>/dev/null
  if [ -f "$WORK/printed-000.png" ]; then
    say "check: the printed image against the saved samples"
    check plot "$WORK/printed-000.png" 0 0 675 "$DAT" "$MASK" "$N" \
      || problem "the printed plot is not the plot of the $N samples"
  else
    problem "the PDF holds no image"
  fi
else
  say "pdfinfo/pdfimages not installed: the PDF's content is not checked"
fi
park
monitor_alive
no_stray_windows "after printing"

# ---- 9. A FIFO named like a recording --------------------------------------------------------

FIFO=$WORK/pipe.dat
mkfifo "$FIFO"
say "Load $FIFO (a FIFO): refused, the window goes on"
click "${LOAD_BTN[@]}"
dialog '^Open' >/dev/null || die "no open dialog after Load"
type_text "$FIFO"
xdotool key Return
box_titled "$TITLE" >/dev/null || die "no error box for the FIFO (the window hangs?)"
shot fifo-refused >/dev/null
answer "^$TITLE\$" Return || die "the error box did not close"
screen_shows after-fifo "$N" "$DAT" \
  || problem "after the refused FIFO the plot is not that of the loaded recording - see $shown"
monitor_alive

# ---- 10. The module goes away during a run, the setup panel open -------------------------

say "Setup open, Read, the module goes away: the window says so and ends the run; OK finds no port"
click "${SETUP_BTN[@]}"
run_mark
click "${READ_BTN[@]}"
park
wait_until 20 "run" run_on || die "Read did not start the second run"
kill -TERM "$sim_pid" 2>/dev/null; kill -CONT "$sim_pid" 2>/dev/null
wait_until 20 "simulator gone" test ! -e "$link" || die "the simulator's link $link stayed"
box_titled "$TITLE" >/dev/null || die "no box said that the port was lost"
shot port-lost >/dev/null
answer "^$TITLE\$" Return || die "the box of the lost port did not close"
# The simulator had sent all its data packets: the run recorded nothing, so
# no save question; the run's controls go.
park
wait_until 20 "run ended" run_off || die "the run did not end when its port was lost"
click $((SETUP_BOX[0] + OK_BTN[0])) $((SETUP_BOX[1] + OK_BTN[1]))
box_titled "$TITLE" >/dev/null || die "no \"Com-Port not available\" box"
answer "^$TITLE\$" Return || die "the box did not close"
park
monitor_alive
no_stray_windows "after the failed setup"
shot end >/dev/null

# ---- 11. SIGTERM closes as the operator would -------------------------------------------------

say "the module is back; Setup, OK; then SIGTERM: the program closes, the port's lock is released"
"${AS_MODULE[@]}" "$SIM" --link "$link" >"$WORK/sim.out" 2>>"$WORK/sim.err" &
sim_pid=$!
wait_until 15 "simulator" sim_ready || die "the simulator did not come back on $link"
click "${SETUP_BTN[@]}"
click $((SETUP_BOX[0] + OK_BTN[0])) $((SETUP_BOX[1] + OK_BTN[1]))
# The lock file is under the device's real name (pts_N), whatever link was picked.
real=$(readlink -f "$link"); real=${real#/dev/}; real=${real//\//_}
locks() { ls /var/lock/LCK.."$real" /run/lock/LCK.."$real" /tmp/LCK.."$real" 2>/dev/null; }
locked() { [ -n "$(locks)" ]; }
wait_until 20 "lock" locked || say "no lock file seen for $real (the lock is not checked)"
no_stray_windows "after the port came back"
kill -TERM "$monitor_pid"
wait_until 20 "exit" sh -c "! kill -0 $monitor_pid 2>/dev/null" || die "the program did not end on SIGTERM"
wait "$monitor_pid"; rc=$?
monitor_pid=""
[ "$rc" = 0 ] || problem "the program ended with status $rc on SIGTERM: $(tail -n 12 "$WORK/monitor.log")"
[ -z "$(locks)" ] || problem "the port's lock file stayed after SIGTERM: $(locks)"

# ---- Result ---------------------------------------------------------------------------

e2e_end
