#!/bin/sh
# The project's make on a machine that may not have make yet (a bare Debian):
# installs make when it is missing, then runs it with the same arguments.
#   ./make run | ./make test | ./make bench | ...
set -e
cd "$(dirname "$0")"
if ! command -v make >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "make is not installed: run this as root once, or install make" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends make
fi
exec make "$@"
