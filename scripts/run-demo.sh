#!/usr/bin/env bash
# Builds the program, prepares the demo home folder (demo-home/) and starts
# the program on it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELLARY_BUILD_DIR:-$top/build}"
bash "$top/scripts/build.sh"
demo="${QUELLARY_DEMO_HOME:-$top/demo-home}"
bash "$top/scripts/make-demo-home.sh" "$demo" "$build"
export QUELLARY_HOME="$demo"
# Month and weekday names follow the user's time locale; the demo shows the
# Russian ones unless the user has chosen a time locale (set for the program
# only: the shell need not have that locale installed).
exec env LC_TIME="${LC_TIME:-ru_RU.UTF-8}" "$build/src/quellary"
