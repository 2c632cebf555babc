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
# The demo's own viewing preferences, kept in the demo home: the user's own
# (~/.config/Quellary/Quellary.ini) are neither read nor changed, and removing
# the demo home starts the demo afresh.
export QUELLARY_SETTINGS="$demo/Quellary.ini"

# The number after an archive's last message (1 for an empty one).
next_number() {
    local n
    n="$("$build/apps/archivetool/quellary-archive" check "$1" 2>/dev/null |
        sed -n 's/.*последний номер \([0-9]*\).*/\1/p')"
    echo $((${n:-0} + 1))
}

# The forum simulator on a free loopback port, with new messages beyond the
# demo archives' last ones, dated in the last days so that the tree of the
# last 30 days shows them after "Обновить"; it stops when the program ends.
sim_out="$(mktemp)"
recent=()
for key in vtr kmb-an bekt plimek zavlin lun_bekt; do
    recent+=(--recent-from "$key:$(next_number "$demo/$key/$key.mdb")")
done
"$build/tests/forumsim/quellary-forumsim" --port 0 --vtr-newest 4300 --kmb-newest 2700 \
    --newest bekt:2100 --newest plimek:1700 --newest zavlin:150 --newest lun_bekt:150 \
    "${recent[@]}" >"$sim_out" 2>/dev/null &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; rm -f "$sim_out"' EXIT
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$sim_out")"
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -n "$port" ]; then
    # Only the port numbers of the demo's own loopback addresses change.
    sed -i -E "s#^(URL1?=127\.0\.0\.1:)[0-9]+#\1${port}#" "$demo/forum.ini"
    echo "Forum simulator on 127.0.0.1:$port"
else
    echo "The forum simulator did not start; downloading will find no forum." >&2
fi

# Month and weekday names follow the user's time locale; the demo shows the
# Russian ones unless the user has chosen a time locale (set for the program
# only: the shell need not have that locale installed). The analysts' forum is
# reached through the simulator as the HTTP proxy.
env LC_TIME="${LC_TIME:-ru_RU.UTF-8}" http_proxy="http://127.0.0.1:${port:-1}" \
    "$build/src/quellary"
