#!/usr/bin/env bash
# An incoming call on a simulated line box: tlink-demo opens harlo_tlink.so from the program
# folder, the box's line plays an FSK caller number and rings twice, the call is answered,
# recorded A-law and hung up; sox reads the recording.
set -euo pipefail
: "${QV_DEMO:?program folder}" "${QV_BIN:?tool folder}"
work=$(mktemp -d)
sim_pid="" demo_pid=""
cleanup() {
    exec 3>&- 4<&- 5>&- 6<&- 2>/dev/null || true
    [ -n "$demo_pid" ] && { wait "$demo_pid" 2>/dev/null || kill "$demo_pid" 2>/dev/null || true; }
    [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/lib/linebox-sim.sh"
linebox_sim_start
mkfifo "$work/demo.in"
QV_LINEBOX_SIM="$work/sim" QV_TIME_SCALE=20 "$QV_BIN/tlink-demo" --lib "$QV_DEMO/harlo_tlink.so" \
    --record "$work/call.wav" <"$work/demo.in" >"$work/events.txt" & demo_pid=$!
exec 5>"$work/demo.in"
linebox_wait_capturing
sim "cid 12311030 13800138000 ZHANG" "atick 30" "line 15" "atick 5" "line 8" "atick 40" \
    "line 15" "atick 5" "line 22" "atick 3" "silence 2000" "atick 20" "line 8" "atick 3"
for _ in $(seq 500); do grep -q '^stop ' "$work/events.txt" && break; sleep 0.01; done
echo quit >&5
exec 5>&-
wait "$demo_pid"; demo_pid=""
cat "$work/events.txt"
grep -q 'code=21 number="13800138000" datetime="12311030" name="ZHANG"' "$work/events.txt" ||
    { echo "no caller number from the line audio" >&2; exit 1; }
grep -q '^stop 0' "$work/events.txt" || { echo "the recording did not stop" >&2; exit 1; }
sox --i "$work/call.wav" | grep -q 'A-law' || { echo "sox cannot read the recording" >&2; exit 1; }
echo "recording: $(sox --i -d "$work/call.wav") of A-law, read by sox"
