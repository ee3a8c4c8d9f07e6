#!/usr/bin/env bash
# A bank-card sale and its void from the page: the page host loads the plug-in from the program
# folder, Tenderlink.so is registered there, the terminal plays on a pseudo-terminal (COM1) and
# the sale takes one forwarding pass to the bank host on loopback. The page's result texts are
# printed; the void names the sale by the PosTraceNumber the page was told.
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
# One terminal per transaction: the link test, then the transaction (with --host, one
# forwarding pass first). Its path goes to FILE; COM1 is that terminal.
terminal() {
  rm -f "$work/tty"
  "$QV_BIN/posterminal-sim" --path-file "$work/tty" --seconds 20 "$@" &
  sim=$!
  pids+=($sim)
  wait_for "$work/tty"
  export TENDERLINK_COM1="$(cat "$work/tty")"
}
# The page: one call, then its oncomsumecompleted, printed as the page host prints events.
# The terminal's one-second ticks run ten times faster here.
page() {
  printf 'on oncomsumecompleted\ncall %s\nwait oncomsumecompleted 60000\n' "$1" |
    QV_TIME_SCALE=10 "$QV_BIN/pagehost" "$QV_DEMO"
}

"$QV_BIN/bankhost" --port-file "$work/port" --seconds 20 &
pids+=($!)
wait_for "$work/port"
terminal --host "127.0.0.1:$(cat "$work/port")" --passes 1
sale="$(page 'CardTrans "A1" "12.34"')"
echo "$sale"
wait "$sim"
grep -q "success:true,TransType:'A1',RejCode:'00'," <<<"$sale"
grep -q "TransAmount:'12.34'," <<<"$sale"
trace="$(sed -n "s/.*PosTraceNumber:'\([^']*\)'.*/\1/p" <<<"$sale")"
[ -n "$trace" ] || { echo "the page was told no PosTraceNumber" >&2; exit 1; }

terminal --passes 0
void="$(page "CancelTrans \"$trace\" \"12.34\"")"
echo "$void"
wait "$sim"
grep -q "success:true,TransType:'',RejCode:'00'," <<<"$void"
