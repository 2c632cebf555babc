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
exec "$build/src/quellary"
