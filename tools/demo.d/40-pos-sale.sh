#!/usr/bin/env bash
# A bank-card sale: Tenderlink.so registered in the program folder, the terminal on a
# pseudo-terminal (COM1), one forwarding pass to the bank host on loopback, the response printed.
set -euo pipefail
work="$(mktemp -d /tmp/qv-pos-demo.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export QV_COM_REGISTRY="$work/com-classes"
"$QV_BIN/regsvr" "$QV_DEMO/Tenderlink.so"

wait_for() {  # a file that a simulator writes once it is ready
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.05; done
  echo "timed out waiting for $1" >&2; return 1
}
"$QV_BIN/bankhost" --port-file "$work/port" --seconds 20 &
pids+=($!)
wait_for "$work/port"
"$QV_BIN/posterminal-sim" --path-file "$work/tty" --host "127.0.0.1:$(cat "$work/port")" --passes 1 --seconds 20 &
sim=$!
pids+=($sim)
wait_for "$work/tty"
export TENDERLINK_COM1="$(cat "$work/tty")"

# The terminal's one-second ticks run ten times faster here.
out="$(QV_TIME_SCALE=10 "$QV_BIN/possale" --amount 12.34)"
echo "$out"
grep -qx 'result: 0' <<<"$out"
grep -qx 'RejCode: 00' <<<"$out"
grep -qx 'TransAmount: 12.34' <<<"$out"
wait "$sim"
