#!/usr/bin/env bash
# scripts/install-deps while another process holds the package system's lock
# (/var/lib/dpkg/lock-frontend, held here with flock as any holder would):
#   - held throughout: it says it waits, then fails with one clear line
#     naming the lock and its holder, and never runs apt;
#   - released while it waits: it goes on and runs apt;
#   - free: it runs apt at once, with apt's own lock timeout.
# apt-get is a stand-in on PATH that records its arguments; a package that
# does not exist is asked for, so the script always has something to install.
#
# Usage: install_deps_lock.sh INSTALL_DEPS
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or no dpkg).
set -uo pipefail

SCRIPT=$(readlink -f "$1")
LOCK=/var/lib/dpkg/lock-frontend
MISSING=tq-test-no-such-package

if [ "$(id -u)" -ne 0 ] || [ ! -e "$LOCK" ] || ! command -v flock >/dev/null; then
  echo "SKIP: needs root, $LOCK and flock"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tq-deps-lock.XXXXXX")
holder_pid="" deps_pid=""
cleanup() {
  [ -n "$holder_pid" ] && { echo >&8; wait "$holder_pid"; } 2>/dev/null
  [ -n "$deps_pid" ] && kill "$deps_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$APT_CALLS"
STUB
chmod +x "$work/bin/apt-get"
export APT_CALLS=$work/apt.calls PATH=$work/bin:$PATH

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# wait_for SECONDS COMMAND...: polls the command until it succeeds.
wait_for() {
  local end=$(($(date +%s) + $1)); shift
  until "$@"; do [ "$(date +%s)" -ge "$end" ] && return 1; sleep 0.1; done
}

# hold: a shell that holds the lock until told to go (a line on fd 8); no
# child of it keeps the lock's file open.
hold() {
  rm -f "$work/release" "$work/held"
  mkfifo "$work/release"
  ( exec 9>>"$LOCK"; flock -x 9; : >"$work/held"; read -r _ <"$work/release" ) &
  holder_pid=$!
  exec 8>"$work/release"
  wait_for 10 test -e "$work/held" || { fail "could not take $LOCK"; exit 1; }
}
release() { echo >&8; exec 8>&-; wait "$holder_pid"; holder_pid=""; }

run_deps() {  # run_deps TIMEOUT: the script in the background, output in $work/out
  rm -f "$APT_CALLS"
  INSTALL_DEPS_LOCK_TIMEOUT=$1 bash "$SCRIPT" "$MISSING" >"$work/out" 2>&1 &
  deps_pid=$!
}
finish() { wait "$deps_pid"; local rc=$?; deps_pid=""; return $rc; }
says() { grep -q -- "$1" "$work/out"; }
show() { sed 's/^/    /' "$work/out"; }

echo "held throughout: waits, then fails with a clear line"
hold
run_deps 2
finish && fail "install-deps succeeded while the lock was held"
says "another package installation is running ($LOCK held by $holder_pid (bash)); waiting for it, at most 2 s" \
  || fail "no message that it waits, naming the lock and its holder"
says "FAILED: the package system is still locked after 2 s ($LOCK held by $holder_pid" \
  || fail "no clear line on giving up"
[ -e "$APT_CALLS" ] && fail "apt-get ran while the lock was held: $(cat "$APT_CALLS")"
show
release

echo "released while it waits: goes on"
hold
run_deps 60
wait_for 30 says "waiting for it" || fail "no message that it waits"
release
finish || fail "install-deps failed after the lock was released"
says "the package system is free after" || fail "no message that the wait is over"
grep -q "install .*$MISSING" "$APT_CALLS" 2>/dev/null || fail "apt-get was not run after the lock was released"
show

echo "free: installs at once, apt waiting on its own for a lock taken meanwhile"
run_deps 60
finish || fail "install-deps failed with the lock free"
says "waiting" && fail "it waited for a free lock"
grep -q "DPkg::Lock::Timeout=60 install .*$MISSING" "$APT_CALLS" 2>/dev/null \
  || fail "apt-get install did not get the lock timeout: $(cat "$APT_CALLS" 2>/dev/null)"
show

[ "$failures" -eq 0 ] && echo "passed" || exit 1
