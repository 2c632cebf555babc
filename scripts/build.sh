#!/usr/bin/env bash
# Configures and builds everything into build/ (or $QUELLARY_BUILD_DIR).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELLARY_BUILD_DIR:-$top/build}"
bash "$top/scripts/deps.sh"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs" "$@"
