# Helpers for the end-to-end scripts, sourced by them: a private X server, the
# module simulator on a virtual port in /dev, the program's window, waits that
# poll with a deadline, screenshots, and cleaning up on exit.
#
# The sourcing script sets MONITOR and SIM and calls e2e_begin first. For the
# helpers of the operator's steps at the end it also sets CHECK, RECORD, N,
# PACKET, DAT and RUN_REGION and defines plot_shows and packet_drawn.

# shellcheck shell=bash

start_us=${EPOCHREALTIME/./}
say() {
  local ms=$(((${EPOCHREALTIME/./} - start_us) / 1000))
  printf 'e2e [%4d.%03ds] %s\n' $((ms / 1000)) $((ms % 1000)) "$*"
}

xvfb_pid="" sim_pid="" monitor_pid="" link="" problems=() WORK="" SHOTS=""
desktop_pids=()  # a window manager and a panel on the X server, ended before it

# e2e_begin TOOLS...: the tools the script needs, a work directory, the traps.
e2e_begin() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "e2e: $tool is missing (scripts/install-deps installs it)" >&2
      exit 1
    fi
  done
  if ! command -v Xvfb >/dev/null; then
    echo "e2e: SKIP: Xvfb is not installed, no X server to run the window on"
    exit 77
  fi
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/tq-e2e.XXXXXX")
  SHOTS=$WORK/shots
  mkdir -p "$SHOTS" "$WORK/config"
  mkdir -m 700 "$WORK/runtime"
  trap e2e_cleanup EXIT
  trap 'exit 1' INT TERM HUP
}

e2e_cleanup() {
  local code=$? pid
  [ -n "$monitor_pid" ] && kill "$monitor_pid" 2>/dev/null
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null
    kill -CONT "$sim_pid" 2>/dev/null  # a stopped simulator acts on TERM only once continued
  fi
  for pid in $monitor_pid $sim_pid; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  for pid in "${desktop_pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  # The simulator removes its link; one left by a killed simulator goes here.
  [ -n "$link" ] && [ -L "$link" ] && rm -f "$link"
  if { [ "$code" -eq 0 ] || [ "$code" -eq 77 ]; } && [ -z "${E2E_KEEP:-}" ]; then
    rm -rf "$WORK"
  else
    echo "e2e: screenshots and files kept in $WORK (screenshots in $SHOTS)"
  fi
  exit "$code"
}

die() {
  local f
  say "FAILED: $*"
  shot "failure" >/dev/null 2>&1
  for f in monitor.log sim.err; do
    [ -s "$WORK/$f" ] && { echo "--- $f"; tail -n 20 "$WORK/$f"; }
  done
  exit 1
}
problem() {
  say "PROBLEM: $*"
  problems+=("$*")
}
# e2e_end: the result from the problems found on the way.
e2e_end() {
  if [ ${#problems[@]} -gt 0 ]; then
    say "FAILED: ${#problems[@]} problem(s):"
    printf '  - %s\n' "${problems[@]}"
    exit 1
  fi
  say "passed"
  exit 0
}

# wait_until SECONDS DESCRIPTION COMMAND...: polls the command every 0.1 s.
wait_until() {
  local limit=$1  # $2 names what is awaited, for the reader
  shift 2
  local end=$(($(date +%s) + limit))
  until "$@"; do
    [ "$(date +%s)" -ge "$end" ] && return 1
    sleep 0.1
  done
}

# start_xvfb WxH FIRST LAST: an X server of that screen size on the first free
# display of FIRST..LAST; exports DISPLAY. Exit 77 when none can be started.
start_xvfb() {
  local size=$1 d
  SCREEN_W=${size%x*} SCREEN_H=${size#*x}
  xvfb_settled() { xdpyinfo -display ":$1" >/dev/null 2>&1 || ! kill -0 "$xvfb_pid" 2>/dev/null; }
  for d in $(seq "$2" "$3"); do
    [ -e "/tmp/.X$d-lock" ] || [ -e "/tmp/.X11-unix/X$d" ] && continue
    Xvfb ":$d" -nolisten tcp -noreset -screen 0 "${size}x24" >"$WORK/xvfb-$d.log" 2>&1 &
    xvfb_pid=$!
    if wait_until 15 "Xvfb" xvfb_settled "$d" && kill -0 "$xvfb_pid" 2>/dev/null \
       && [ "$(tr -d ' \n' <"/tmp/.X$d-lock" 2>/dev/null)" = "$xvfb_pid" ]; then
      export DISPLAY=":$d"
      break
    fi
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  done
  if [ -z "$xvfb_pid" ]; then
    echo "e2e: SKIP: no X server could be started on :$2..:$3 (Xvfb: $(cat "$WORK"/xvfb-*.log 2>/dev/null | tail -n 1))"
    exit 77
  fi
  # The program and the checkers see the same clean desktop-less session.
  unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE XDG_CURRENT_DESKTOP DESKTOP_SESSION WAYLAND_DISPLAY \
        SESSION_MANAGER GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
        QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING
  export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/runtime
}

shot_path() {  # shot_path NAME: $SHOTS/NN-NAME.png, numbered in the order taken
  printf '%s/%02d-%s.png' "$SHOTS" \
    $(($(find "$SHOTS" -name '[0-9][0-9]-*.png' ! -name '*.diff.png' | wc -l) + 1)) "$1"
}
shot() {  # shot NAME: the whole screen; prints the file name
  local f
  f=$(shot_path "$1")
  import -window root "$f" 2>/dev/null || return 1
  echo "$f"
}

# AS_MODULE: put before the simulator's command, runs it ahead of the other
# processes where the system allows it (as root): it stands in for a module,
# which is never late, and sends one packet a write at its rate; on a busy
# machine a late simulator would send bursts that the line then carries
# together. A prefix, not a function: $! must be the simulator's own PID.
AS_MODULE=()
if [ "$(id -u)" = 0 ]; then AS_MODULE=(nice -n -10); fi

# start_sim ARGS...: tq-sim on a new virtual port /dev/ttyE2E<n> (in $link,
# its name in $port_name), held stopped until sim_go. Exit 77 where /dev
# takes no link.
start_sim() {
  local _
  if [ ! -w /dev ]; then
    echo "e2e: SKIP: /dev is not writable; the program lists only virtual ports that are /dev/tty* links"
    exit 77
  fi
  for _ in 1 2 3 4 5; do
    port_name=ttyE2E$((RANDOM % 9000 + 1000))
    [ -e "/dev/$port_name" ] || [ -L "/dev/$port_name" ] || break
  done
  link=/dev/$port_name
  "${AS_MODULE[@]}" "$SIM" --link "$link" "$@" >"$WORK/sim.out" 2>"$WORK/sim.err" &
  sim_pid=$!
  sim_ready() { [ -L "$link" ] && grep -q -- '->' "$WORK/sim.out"; }
  sim_gone() { ! kill -0 "$sim_pid" 2>/dev/null; }
  if ! wait_until 15 "simulator" sim_ready; then
    if sim_gone && grep -qiE 'permission|read-only' "$WORK/sim.err"; then
      echo "e2e: SKIP: the simulator cannot create $link: $(cat "$WORK/sim.err")"
      exit 77
    fi
    die "the simulator did not make $link: $(cat "$WORK/sim.err")"
  fi
  say "simulator: $(cat "$WORK/sim.out")"
  # Held until the run is on: it answers the configuration with data at once,
  # and every packet it sends must reach the recording.
  kill -STOP "$sim_pid"
}
sim_go() { kill -CONT "$sim_pid"; }

# start_monitor TITLE: the program in $WORK; its window's id in $WIN, its
# place and size in WIN_X, WIN_Y, WIN_WIDTH, WIN_HEIGHT (device pixels).
start_monitor() {
  (cd "$WORK" && exec "$MONITOR" >"$WORK/monitor.log" 2>&1) &
  monitor_pid=$!
  WIN=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
  [ -n "$WIN" ] || die "no window \"$1\" appeared within 30 s"
  eval "$(xdotool getwindowgeometry --shell "$WIN" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/WIN_\1=/p')"
  WIN_X=${WIN_X:-0} WIN_Y=${WIN_Y:-0} WIN_WIDTH=${WIN_WIDTH:-0} WIN_HEIGHT=${WIN_HEIGHT:-0}
}
monitor_alive() { kill -0 "$monitor_pid" 2>/dev/null || die "the program has exited: $(tail -n 5 "$WORK/monitor.log")"; }

focus() {
  timeout 10 xdotool windowfocus --sync "$1" >/dev/null 2>&1 || timeout 5 xdotool windowfocus "$1"
}
# dialog TITLE-REGEX: waits for the dialog, gives it the keyboard, prints its id.
# Polled rather than "search --sync": one search can die on a window that goes
# away while it is being looked at.
dialog_id() { xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "$WIN" | head -n 1; }
dialog_shown() { [ -n "$(dialog_id "$1")" ]; }
dialog() {
  wait_until 30 "dialog" dialog_shown "$1" || return 1
  local id
  id=$(dialog_id "$1")
  [ -n "$id" ] || return 1
  focus "$id"
  echo "$id"
}
# box_titled TITLE: the same for a window of exactly that title (nothing appended).
box_titled() { dialog "^$1\$"; }
# Closed when two searches in a row find it gone (one search can fail on its own).
dialog_closed() { ! dialog_shown "$1" && sleep 0.05 && ! dialog_shown "$1"; }
# answer TITLE-REGEX KEY: gives the box of that title KEY until it closes. A key
# sent in the moment a box is mapped can reach the program before the box has
# the keyboard and be dropped, so the key goes again while the box stays.
answer() {
  local try id
  for try in 1 2 3 4 5; do
    id=$(dialog_id "$1")
    [ -n "$id" ] || return 0
    focus "$id"
    xdotool key "$2"
    wait_until 3 "box closes" dialog_closed "$1" && return 0
  done
  return 1
}
# type_text TEXT: types into the field that has the keyboard, then waits until
# the field holds all of it (read back through the clipboard: select all and
# copy go through the same event queue as the typed keys).
field_holds() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
# Keys sent as a dialog takes the keyboard can be dropped: then the field is
# selected and typed again.
type_text() {
  local try
  for try in 1 2 3; do
    xclip -selection clipboard -i </dev/null 2>/dev/null
    [ "$try" -gt 1 ] && xdotool key ctrl+a
    xdotool type --delay 15 "$1"
    xdotool key ctrl+a ctrl+c
    wait_until 10 "typed text" field_holds "$1" && return 0
  done
  die "the field did not take \"$1\""
}
no_stray_windows() {  # any other dialog or main window shown is a box nobody expected
  local w
  for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    [ "$w" = "$WIN" ] && continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -qE 'TYPE_(DIALOG|NORMAL)' || continue
    problem "unexpected window \"$(xdotool getwindowname "$w" 2>/dev/null)\" ($1) - see $(shot unexpected-window)"
  done
  return 0
}

# ---- The operator's steps ---------------------------------------------------

park() {  # the pointer off the window: no hover, no tool tip in the screenshots
  xdotool mousemove $((SCREEN_W - 1)) $((SCREEN_H - 1))
}
check() {  # check VERB ARGS...: runs the checker, its findings indented under the step
  "$CHECK" "$@" 2>&1 | sed 's/^/    /'
}
# The simulator has sent the N packets; the saved .dat holds N samples.
record_complete() { [ "$(stat -c %s "$RECORD" 2>/dev/null || echo 0)" -ge $((N * PACKET)) ]; }
dat_complete() { [ "$(stat -c %s "$DAT" 2>/dev/null || echo 0)" -ge $((16 * (N + 1))) ]; }

# screen_shows NAME SAMPLES DAT: polls until plot_shows IMAGE SAMPLES DAT
# accepts a screenshot (the plot of the first SAMPLES records of DAT); the
# last screenshot is kept as $shown.
screen_shows() {
  local name=$1 samples=$2 dat=$3 end=$(($(date +%s) + 10))
  shown=$(shot_path "$name")
  park
  while :; do
    import -window root "$shown" 2>/dev/null
    if plot_shows "$shown" "$samples" "$dat" 2>"$WORK/check-$name.txt"; then
      return 0
    fi
    if [ "$(date +%s)" -ge "$end" ]; then
      sed 's/^/    /' "$WORK/check-$name.txt" | head -n 12
      return 1
    fi
    sleep 0.3
  done
}
# drawn: a screenshot ($WORK/live.png) shows the last packet's segments
# (packet_drawn IMAGE), and the plot (PLOT_REGION, WxH+X+Y on the screen) in
# a second one a moment later is alike, pixel for pixel: the repaint was not
# caught half done.
drawn() {
  import -window root "$WORK/live.png" 2>/dev/null && packet_drawn "$WORK/live.png" 2>/dev/null || return 1
  sleep 0.2
  import -window root -crop "$PLOT_REGION" +repage -depth 8 "rgb:$WORK/live-again.rgb" 2>/dev/null \
    && convert "$WORK/live.png" -crop "$PLOT_REGION" +repage -depth 8 "rgb:$WORK/live.rgb" 2>/dev/null \
    && cmp -s "$WORK/live.rgb" "$WORK/live-again.rgb"
}

# run_mark, then run_on: RUN_REGION (WxH+X+Y on the screen, a control that
# changes when a run starts) differs from what it showed at run_mark.
run_region() { import -window root -crop "$RUN_REGION" +repage "rgb:$1" 2>/dev/null; }
run_mark() { run_region "$WORK/run-before.rgb"; }
run_on() { run_region "$WORK/run-now.rgb" && ! cmp -s "$WORK/run-before.rgb" "$WORK/run-now.rgb"; }
run_off() { run_region "$WORK/run-now.rgb" && cmp -s "$WORK/run-before.rgb" "$WORK/run-now.rgb"; }
