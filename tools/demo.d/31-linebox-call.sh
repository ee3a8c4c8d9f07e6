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
mkfifo "$work/sim.in" "$work/sim.out" "$work/demo.in"
"$QV_BIN/linebox-sim" "$work/sim" <"$work/sim.in" >"$work/sim.out" & sim_pid=$!
exec 3>"$work/sim.in" 4<"$work/sim.out"
sim() { echo "$1" >&3; read -r -t 10 reply <&4; [[ "$reply" == ok* ]] || { echo "linebox-sim: $1: $reply" >&2; exit 1; }; }
read -r -t 10 ready <&4
sim audio
QV_LINEBOX_SIM="$work/sim" QV_TIME_SCALE=20 "$QV_BIN/tlink-demo" --lib "$QV_DEMO/harlo_tlink.so" \
    --record "$work/call.wav" <"$work/demo.in" >"$work/events.txt" & demo_pid=$!
exec 5>"$work/demo.in"
for _ in $(seq 500); do
    echo capturing >&3; read -r -t 10 reply <&4
    [ "$reply" = "ok capturing 1" ] && break
    sleep 0.01
done
[ "$reply" = "ok capturing 1" ] || { echo "the library never captured the line" >&2; cat "$work/events.txt" >&2; exit 1; }
for c in "cid 12311030 13800138000 ZHANG" "atick 30" "line 15" "atick 5" "line 8" "atick 40" \
         "line 15" "atick 5" "line 22" "atick 3" "silence 2000" "atick 20" "line 8" "atick 3"; do
    sim "$c"
done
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
