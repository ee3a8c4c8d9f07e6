#!/usr/bin/env bash
# The exchange's busy tone and DTMF keys on a simulated line box: linebox-sim plays a busy
# cadence into the line and tlink-demo reports it (event 27); the line goes off hook, the
# library sends "12#" into the line, the box hears the keys and records them; sox reads the
# recording.
set -euo pipefail
: "${QV_DEMO:?program folder}" "${QV_BIN:?tool folder}"
work=$(mktemp -d)
sim_pid="" demo_pid=""
cleanup() {
    exec 3>&- 4<&- 5>&- 2>/dev/null || true
    [ -n "$demo_pid" ] && { wait "$demo_pid" 2>/dev/null || kill "$demo_pid" 2>/dev/null || true; }
    [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/lib/linebox-sim.sh"
linebox_sim_start
mkfifo "$work/demo.in"
QV_LINEBOX_SIM="$work/sim" QV_TIME_SCALE=20 "$QV_BIN/tlink-demo" --lib "$QV_DEMO/harlo_tlink.so" \
    <"$work/demo.in" >"$work/events.txt" & demo_pid=$!
exec 5>"$work/demo.in"
linebox_wait_capturing
# 2 s of silence, then 350 ms on / 350 ms off: reported at the 4th and the 7th burst.
sim "silence 2000" "atick 20" "busy 450 350 350" "atick 50" "busy off" "atick 5" "line 22" "atick 5"
for _ in $(seq 500); do grep -q 'code=12' "$work/events.txt" && break; sleep 0.01; done
sim "record $work/line.wav"
echo "dtmf 0 12#" >&5
for _ in $(seq 1000); do grep -q 'code=28' "$work/events.txt" && break; sleep 0.01; done
echo heard >&3; read -r -t 10 heard <&4
sim "record stop"
echo quit >&5
exec 5>&-
wait "$demo_pid"; demo_pid=""
cat "$work/events.txt"
[ "$(grep -c 'code=27' "$work/events.txt")" -eq 2 ] || { echo "the busy tone was not reported twice" >&2; exit 1; }
grep -q 'code=28' "$work/events.txt" || { echo "the keys were never all sent" >&2; exit 1; }
[ "$heard" = "ok heard 12#" ] || { echo "the box heard: $heard" >&2; exit 1; }
echo "box heard the keys 12#; its recording: $(sox --i -d "$work/line.wav"), read by sox"
