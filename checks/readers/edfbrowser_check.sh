#!/bin/bash
# Opens each EDF+ file in EDFbrowser on an X display (Xvfb), takes a picture
# of its "Add signals" dialog (start, end, duration as EDFbrowser reads them),
# runs Tools > Check EDF/BDF compatibility and takes a picture of the result.
# usage: DISPLAY=:N edfbrowser_check.sh OUTDIR FILE.edf...
# The pictures: OUTDIR/NAME.signals.png and OUTDIR/NAME.check.png, and
# OUTDIR/all.png with all of them, labelled.
set -u
out=$1; shift
mkdir -p "$out"

wait_window() {  # title pattern, seconds -> window id on stdout
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        local w
        w=$(xdotool search --name "$1" 2>/dev/null | head -1)
        if [ -n "$w" ]; then echo "$w"; return 0; fi
        sleep 0.1
    done
    return 1
}

crop() {  # window id, file
    local x y w h
    eval "$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/\1=/p')"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}

# EDFbrowser 2.00 now and then aborts at start under Xvfb (an X error on a
# window id 0); such a file is tried again, up to three times.
check_one() {  # file, name -> 0 when both pictures were taken
    local f=$1 name=$2 pid w main d
    edfbrowser "$(readlink -f "$f")" >/dev/null 2>&1 &
    pid=$!
    if ! w=$(wait_window '^Add signals$' 20); then
        kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
        return 1
    fi
    sleep 0.5
    crop "$w" "$out/$name.signals.png"
    xdotool key Escape
    sleep 0.5
    main=$(wait_window ' - EDFbrowser$' 10)
    eval "$(xdotool getwindowgeometry --shell "$main")"
    # Tools menu, then its first item.
    xdotool mousemove $((X + 466)) $((Y + 10)) click 1
    sleep 0.7
    xdotool mousemove $((X + 569)) $((Y + 35)) click 1
    if ! d=$(wait_window '^Check EDF' 10); then
        kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
        return 1
    fi
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$d")"
    xdotool mousemove $((X + 51)) $((Y + 241)) click 1
    sleep 2
    crop "$d" "$out/$name.check.png"
    kill "$pid"
    wait "$pid" 2>/dev/null
    return 0
}

pics=()
for f in "$@"; do
    name=$(basename "$f" .edf)
    ok=0
    for attempt in 1 2 3; do
        if check_one "$f" "$name"; then ok=1; break; fi
        echo "$name: EDFbrowser did not come up (attempt $attempt)" >&2
        sleep 2
    done
    if [ $ok = 1 ]; then
        pics+=(-label "$name signals" "$out/$name.signals.png" -label "$name check" "$out/$name.check.png")
        echo "$name: checked"
    else
        echo "$name: NOT CHECKED" >&2
    fi
done
montage "${pics[@]}" -tile 2x -geometry +4+4 "$out/all.png"
# Compact views: the start/end/duration line and the check's message of each file.
lines=()
for f in "$@"; do
    name=$(basename "$f" .edf)
    [ -f "$out/$name.check.png" ] || continue
    convert "$out/$name.signals.png" -crop 700x22+0+142 +repage "$out/$name.start-line.png"
    convert "$out/$name.check.png" -crop 330x26+250+90 +repage "$out/$name.message.png"
    lines+=(-label "$name" "$out/$name.start-line.png" -label "" "$out/$name.message.png")
done
montage "${lines[@]}" -tile 2x -geometry +2+2 -pointsize 12 "$out/summary.png"
