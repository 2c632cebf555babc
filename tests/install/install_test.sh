#!/usr/bin/env bash
# Installs the build into a staging folder and checks that the program, the
# archive tool, the menu entry, the icons and the about box's readme are where
# a desktop and the program look.
#   install_test.sh BUILD_DIR
set -euo pipefail
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$1" --prefix /usr/local >/dev/null
missing=0
for f in bin/quellary bin/quellary-archive share/applications/quellary.desktop \
    share/icons/hicolor/scalable/apps/quellary.svg \
    share/icons/hicolor/128x128/apps/quellary.png share/quellary/readme.txt \
    share/quellary/message.xsl; do
    if [ ! -s "$stage/usr/local/$f" ]; then
        echo "not installed: $f"
        missing=1
    fi
done
for f in $(cd "$stage/usr/local/bin" && ls); do
    case "$f" in quellary | quellary-archive) ;; *) echo "installed but not meant to be: bin/$f"; missing=1 ;; esac
done
# The program takes the archive to open as its one argument.
QT_QPA_PLATFORM=offscreen "$stage/usr/local/bin/quellary" --help 2>/dev/null | grep -q 'FILE' ||
    { echo "quellary --help names no FILE argument"; missing=1; }
# The menu entry hands the chosen file to the program.
grep -qx 'Exec=quellary %f' "$stage/usr/local/share/applications/quellary.desktop" ||
    { echo "the menu entry does not pass the file: $(grep ^Exec= "$stage/usr/local/share/applications/quellary.desktop")"; missing=1; }
# The installed stylesheet is one an XSLT processor accepts.
if command -v xsltproc >/dev/null; then
    printf '<MESSAGES><MESSAGE><Код>1</Код><Вответ>0</Вответ><Тема>t</Тема></MESSAGE></MESSAGES>' |
        xsltproc "$stage/usr/local/share/quellary/message.xsl" - | grep -q '<html' ||
        { echo "the installed message.xsl does not turn a thread into a page"; missing=1; }
fi
exit "$missing"
