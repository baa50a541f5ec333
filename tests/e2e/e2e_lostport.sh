#!/usr/bin/env bash
# End-to-end: the module's adapter pulled during a run and plugged in again,
# on the real Monitor under a private X server, driven by the keyboard where
# the operator can use it.
#
# Usage: e2e_lostport.sh MONITOR TQ_SIM
#
# Setup, the port typed, Return (OK); the focus is then on Read: Space
# starts the run. The simulator goes away in the middle of the run: a box in
# the program's title comes at once (Return closes it), then the save
# question (Escape: No), and "Setup" is offered again. The simulator comes
# back under the same name: Setup, Return, Space starts a run that takes
# packets in, without a restart. Three such cycles; then "Read" on the lost
# port gives a box (the port is not open) instead of a run.
#
# Exit status: 0 passed, 1 failed (the work directory with the screenshots
# is kept and named), 77 skipped (no X server could be started, or no port
# link can be made in /dev).
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 MONITOR TQ_SIM" >&2
  exit 2
fi
MONITOR=$(readlink -f "$1")
SIM=$(readlink -f "$2")
TITLE='TQ3190 Test-Software'
CYCLES=3

# Design positions in the window's client area (wide profile): x y w h.
SETUP_BTN=(10 0 80 31) READ_BTN=(98 0 80 31) CAL_BTN=(916 0 80 31)

. "$(dirname "$(readlink -f "$0")")/e2e_lib.sh"

e2e_begin xdotool import xdpyinfo xprop xclip
start_xvfb 1280x1024 60 69
say "Xvfb runs on $DISPLAY; work directory $WORK"

start_sim --seed 1
start_monitor "$TITLE"
say "window $WIN at $WIN_X,$WIN_Y"

region() {  # region NAME X Y W H: the screen's pixels of a control, as raw RGB
  import -window root -crop "$4x$5+$((WIN_X + $2))+$((WIN_Y + $3))" +repage "rgb:$WORK/$1.rgb" 2>/dev/null
}
# changed NAME X Y W H: the control's pixels differ from those saved as NAME.
changed() {
  local name=$1
  shift
  region "$name-now" "$@" && ! cmp -s "$WORK/$name.rgb" "$WORK/$name-now.rgb"
}
same() {
  local name=$1
  shift
  region "$name-now" "$@" && cmp -s "$WORK/$name.rgb" "$WORK/$name-now.rgb"
}
# The left part of the plot, where a new run's trace starts.
PLOT_START=(12 40 300 600)

# The run's module buttons, hidden while idle: their look now is "no run".
park
region idle-cal "${CAL_BTN[@]}"
# Read, hidden until a port is open.
region no-read "${READ_BTN[@]}"

# setup_by_keyboard: Setup clicked, the port typed, Return. The port opens
# and Read appears, with no box.
setup_by_keyboard() {
  focus "$WIN"
  xdotool mousemove --window "$WIN" $((SETUP_BTN[0] + 40)) $((SETUP_BTN[1] + 15)) click 1
  park
  # Setup puts the keyboard into the port field.
  xdotool key ctrl+a
  type_text "$port_name"
  xdotool key Return
  wait_until 20 "Read" changed no-read "${READ_BTN[@]}" || die "Return in the setup panel did not open the port (no Read)"
  no_stray_windows "after Setup and Return"
}

# run_by_space: the focus is on Read after OK; Space starts the run.
run_by_space() {
  xdotool key space
  wait_until 20 "run" changed idle-cal "${CAL_BTN[@]}" || die "Space after OK did not start a run"
}

for cycle in $(seq "$CYCLES"); do
  say "cycle $cycle: Setup, port, Return; Space"
  setup_by_keyboard
  run_by_space
  park
  region run-start "${PLOT_START[@]}"
  sim_go
  # The module sends; the window takes it in and draws it.
  wait_until 20 "trace" changed run-start "${PLOT_START[@]}" || die "no trace was drawn in the run"
  shot "run-$cycle" >/dev/null
  # Setup's look during the run (hidden): it must come back.
  region setup-hidden "${SETUP_BTN[@]}"

  say "cycle $cycle: the adapter is pulled"
  kill -TERM "$sim_pid"
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
  box_titled "$TITLE" >/dev/null || die "no box said that the port was lost"
  shot "lost-$cycle" >/dev/null
  answer "^$TITLE\$" Return || die "the box of the lost port did not take Return"
  dialog '^Confirm' >/dev/null || die "no save question after the port was lost during a run"
  answer '^Confirm' Escape || die "the save question did not take Escape"
  park
  wait_until 10 "run ended" same idle-cal "${CAL_BTN[@]}" || problem "the run's buttons stayed after the loss - see $(shot stayed-$cycle)"
  wait_until 10 "Setup" changed setup-hidden "${SETUP_BTN[@]}" || problem "Setup was not offered after the loss - see $(shot no-setup-$cycle)"
  no_stray_windows "after the loss"
  monitor_alive

  if [ "$cycle" = "$CYCLES" ]; then
    say "Read on the lost port: a box, no run"
    xdotool mousemove --window "$WIN" $((READ_BTN[0] + 40)) $((READ_BTN[1] + 15)) click 1
    box_titled "$TITLE" >/dev/null || die "no box after Read on the lost port"
    answer "^$TITLE\$" Escape || die "the box did not take Escape"
    park
    same idle-cal "${CAL_BTN[@]}" || problem "Read on the lost port started a run - see $(shot lost-read)"
    break
  fi

  say "cycle $cycle: plugged in again under the same name"
  "${AS_MODULE[@]}" "$SIM" --link "$link" --seed $((cycle + 1)) >"$WORK/sim.out" 2>>"$WORK/sim.err" &
  sim_pid=$!
  wait_until 15 "simulator" sim_ready || die "the simulator did not come back on $link"
  kill -STOP "$sim_pid"
done

monitor_alive
e2e_end
