#!/bin/bash
# Writes recordings with known sample times, converts them with tq-convert and
# reads the results with MNE, Python's csv module and (with --edfbrowser, under
# Xvfb) EDFbrowser's compatibility check; then makes a tq-link capture against
# tq-sim and checks its conversion the same way.
#
# usage: run_all.sh [--edfbrowser] [WORKDIR]   (default WORKDIR: /tmp/readers-check)
# Needs: python3-mne (Debian's, run with /usr/bin/python3); for --edfbrowser:
# edfbrowser, xvfb, xdotool, imagemagick; for the CSV case: the de_DE.UTF-8
# locale (localedef -i de_DE -f UTF-8 de_DE.UTF-8).
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${TQ_BIN:-$repo/build/bin}
py=/usr/bin/python3
edfb=0
if [ "${1:-}" = --edfbrowser ]; then edfb=1; shift; fi
work=${1:-/tmp/readers-check}
rm -rf "$work"
mkdir -p "$work/rec" "$work/out" "$work/cap"
cd "$work" || exit 1

echo "### recordings"
$py "$here/make_recordings.py" rec
$py "$here/extra_bursty.py" rec

echo "### conversions"
cd out
for dat in ../rec/*.dat; do
    name=$(basename "$dat" .dat)
    case $name in
        f_*) "$bin/tq-convert" "$dat" --gain 2.5 --offset 128 -o "$name.edf" ;;
        *) "$bin/tq-convert" "$dat" -o "$name.edf" ;;
    esac
    echo "exit $?"
done
"$bin/tq-convert" ../rec/a_300_loss3s.dat --single -o a_300_loss3s_single.edf; echo "exit $?"
for dat in ../rec/*.dat; do
    name=$(basename "$dat" .dat)
    case $name in
        f_*) LC_ALL=de_DE.UTF-8 "$bin/tq-convert" "$dat" --gain 2.5 --offset 128 -o "$name.csv" ;;
        *) LC_ALL=de_DE.UTF-8 "$bin/tq-convert" "$dat" -o "$name.csv" ;;
    esac
    echo "exit $?"
done
LC_ALL=de_DE.UTF-8 "$bin/tq-convert" ../rec/a_300_loss3s.dat --gain 2.5 --offset 128 -o a_300_loss3s_gain_de.csv

echo "### MNE"
for truth in ../rec/*.truth.json; do
    name=$(basename "$truth" .truth.json)
    echo "## $name"
    # shellcheck disable=SC2046
    $py "$here/check_mne.py" "$truth" $(ls "$name.edf" "$name"-*.edf 2>/dev/null | sort -V)
done
echo "## a_300_loss3s --single"
$py "$here/check_mne.py" ../rec/a_300_loss3s.truth.json a_300_loss3s_single.edf

echo "### annotations in the files' bytes"
# shellcheck disable=SC2046
$py "$here/dump_tals.py" $(ls *.edf | sort -V)

echo "### CSV (written under LC_ALL=de_DE.UTF-8)"
for truth in ../rec/*.truth.json; do
    name=$(basename "$truth" .truth.json)
    case $name in
        f_*) $py "$here/check_csv.py" "$truth" "$name.csv" 2.5 128 ;;
        *) $py "$here/check_csv.py" "$truth" "$name.csv" ;;
    esac
done
$py "$here/check_csv.py" ../rec/a_300_loss3s.truth.json a_300_loss3s_gain_de.csv 2.5 128

echo "### capture"
cd ../cap
link=$work/cap/tty
"$bin/tq-sim" --link "$link" --seed 7 --count 6000 --record sim.bin > sim.log 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
"$bin/tq-link" "$link" --config rate=300,channels=all --capture cap.tqc --duration 24 > link.log 2>&1
kill "$sim"; wait "$sim" 2>/dev/null
grep -E 'data packets' link.log
"$bin/tq-convert" cap.tqc -o cap.edf
"$bin/tq-convert" cap.tqc -o cap.csv
$py "$here/check_capture.py" cap.tqc sim.bin cap.csv cap.edf

mkdir -p drop
"$bin/tq-sim" --link "$link" --seed 8 --count 3000 --drop-packets 90 --record drop/sim.bin > drop/sim.log 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
"$bin/tq-link" "$link" --config rate=300,channels=all --capture drop/cap.tqc --duration 16 > drop/link.log 2>&1
kill "$sim"; wait "$sim" 2>/dev/null
cd drop
grep -E 'data packets' link.log
"$bin/tq-convert" cap.tqc -o capdrop.edf
"$bin/tq-convert" cap.tqc -o capdrop.csv
# shellcheck disable=SC2046
$py "$here/check_capture.py" cap.tqc sim.bin capdrop.csv $(ls capdrop*.edf | sort -V)
# shellcheck disable=SC2046
$py "$here/dump_tals.py" $(ls capdrop*.edf | sort -V)

if [ $edfb = 1 ]; then
    echo "### EDFbrowser"
    cd "$work"
    disp=:$((90 + RANDOM % 100))
    Xvfb "$disp" -screen 0 1600x1000x24 -nolisten tcp > xvfb.log 2>&1 &
    xvfb=$!
    sleep 2
    # shellcheck disable=SC2046
    DISPLAY=$disp "$here/edfbrowser_check.sh" edfbrowser $(ls out/*.edf cap/*.edf cap/drop/*.edf | sort -V)
    kill "$xvfb"
    echo "pictures: $work/edfbrowser/*.png (summary.png: start, end, duration and the check of every file)"
fi
