#!/usr/bin/env bash
# An incoming call through the page: the page host loads the plug-in from the program folder
# and opens the line box; the simulated line plays an FSK caller number and rings, the page
# is told the number, the call is answered for 75 s (simulated), recorded and put back on
# hook; the call log then holds its row with the duration and the recording, which sox reads.
set -euo pipefail
: "${QV_DEMO:?program folder}" "${QV_BIN:?tool folder}"
scale=10
work=$(mktemp -d)
sim_pid="" page_pid=""
cleanup() {
    exec 3>&- 4<&- 5>&- 2>/dev/null || true
    [ -n "$page_pid" ] && { kill "$page_pid" 2>/dev/null || true; wait "$page_pid" 2>/dev/null || true; }
    [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/lib/linebox-sim.sh"
linebox_sim_start
mkfifo "$work/page.in"

QV_LINEBOX_SIM="$work/sim" QV_TIME_SCALE=$scale "$QV_BIN/pagehost" "$QV_DEMO" <"$work/page.in" >"$work/page.txt" &
page_pid=$!
exec 5>"$work/page.in"
printf 'on onmessagealert\non onphonecallalert\non oninputpassword\ncall OpenTLink\n' >&5
# Keeps the page delivering its events until the line shows up in its output.
page_wait() {
    for _ in $(seq 400); do
        grep -qF "$1" "$work/page.txt" && return 0
        echo "pump 200" >&5
        sleep 0.02
    done
    echo "the page never saw: $1" >&2
    cat "$work/page.txt" >&2
    exit 1
}
page_wait 'event onmessagealert("0")'
for _ in $(seq 500); do
    echo capturing >&3; read -r -t 10 reply <&4
    [ "$reply" = "ok capturing 1" ] && break
    echo "pump 200" >&5
    sleep 0.01
done
[ "$reply" = "ok capturing 1" ] || { echo "the library never captured the line" >&2; exit 1; }

sim "cid 12311030 13800138000 ZHANG" "atick 30" "line 15" "atick 5"
page_wait 'event onphonecallalert("13800138000")'
sim "line 22"
# The box has sent the off-hook report once the simulator answers; the on-hook report goes
# the same way 75.4 s (simulated) later, so the two reports' delays cancel and the call
# measures 00:01:15 with 40 ms of real time to spare either way.
answered=$(date +%s.%N)
sim "atick 3"
page_wait 'event onmessagealert("2")'
sim "silence 2000" "atick 20"
left=$(awk -v a="$answered" -v s=$scale -v now="$(date +%s.%N)" 'BEGIN { d = a + 75.4 / s - now; printf "%.3f", (d > 0 ? d : 0) }')
sleep "$left"
sim "line 8" "atick 3"
page_wait 'event onmessagealert("4")'
exec 5>&-
wait "$page_pid"; page_pid=""
cat "$work/page.txt"

row=$("$QV_BIN/calldb" "$QV_DEMO/Data.mdb" list | grep -P '\t呼入\t13800138000\t' | tail -n 1)
echo "call log: $row"
IFS=$'\t' read -r _ _ _ _ duration path <<<"$row"
[ "$duration" = "00:01:15" ] || { echo "duration $duration, not 00:01:15" >&2; exit 1; }
[ -f "$path" ] || { echo "no recording at $path" >&2; exit 1; }
echo "recording: $(sox --i -d "$path") ($(sox --i -e "$path")), read by sox"
