#!/usr/bin/env bash
# Installs the build into a staging folder and checks that the program, the
# archive tool, the menu entry and the icons are where a desktop looks.
#   install_test.sh BUILD_DIR
set -euo pipefail
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$1" --prefix /usr/local >/dev/null
missing=0
for f in bin/quellary bin/quellary-archive share/applications/quellary.desktop \
    share/icons/hicolor/scalable/apps/quellary.svg \
    share/icons/hicolor/128x128/apps/quellary.png; do
    if [ ! -s "$stage/usr/local/$f" ]; then
        echo "not installed: $f"
        missing=1
    fi
done
for f in $(cd "$stage/usr/local/bin" && ls); do
    case "$f" in quellary | quellary-archive) ;; *) echo "installed but not meant to be: bin/$f"; missing=1 ;; esac
done
exit "$missing"
