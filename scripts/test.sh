#!/usr/bin/env bash
# Builds everything and runs the whole test suite on the offscreen platform.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELLARY_BUILD_DIR:-$top/build}"
bash "$top/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc 2>/dev/null || echo 2)"
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 600
