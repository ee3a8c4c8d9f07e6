#!/usr/bin/env bash
# A receipt printed from its page: the page host calls PrintUrl on a receipt page served on
# loopback; the plug-in renders it in headless Chromium and prints two copies on the receipt
# queue of a CUPS server of the demo's own (printhost: IPP printers that keep what they get),
# and the top of the receipt as a two-level picture on a member's card in the card printer.
set -euo pipefail
work="$(mktemp -d /tmp/qv-receipt-demo.XXXXXX)"
pids=()
ph="" web="" page=""
cleanup() {
  for fd in $page $web $ph; do exec {fd}>&-; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# Bounds far above what a loaded machine needs: they only decide how long a failure takes.
wait_for() {  # a file that a program writes once it is ready
  for _ in $(seq 2400); do [ -s "$1" ] && return 0; sleep 0.05; done
  echo "timed out waiting for $1" >&2; return 1
}
mkfifo "$work/ph-in" "$work/web-in" "$work/page-in"
"$QV_BIN/printhost" --queue receipt:203 --queue office --default office <"$work/ph-in" >"$work/ph-out" &
pids+=($!)
exec {ph}>"$work/ph-in"
# Each program gets only its own input's writer end: a writer left open elsewhere would keep
# another program from seeing its input end.
"$QV_BIN/webhost" --port-file "$work/port" <"$work/web-in" >"$work/served" {ph}>&- &
pids+=($!)
exec {web}>"$work/web-in"
wait_for "$work/port"
wait_for "$work/ph-out"
export CUPS_SERVER="$(sed -n 's/^socket //p' "$work/ph-out")"
url="http://127.0.0.1:$(cat "$work/port")/receipt/20261231-0001"

# The printing keys of [Parameter]: the receipt queue, two copies a second apart, and the card.
config="$QV_DEMO/Config.ini"
sed -i -E '/^(PrinterName|PrintCount|PrintInterval|EnablePrinter|EnablePrintVisualCard)=/d' "$config"
sed -i 's/^\[Parameter\]\r\?$/&\nPrinterName=receipt\nPrintCount=2\nPrintInterval=1\nEnablePrinter=1\nEnablePrintVisualCard=1/' "$config"
# The card printer that CT_ReWrite.so plays, a member's card in its slot.
sim="$work/devices"
mkdir -p "$sim/visualcard"
echo 78600273 >"$sim/visualcard/device"
printf '8000124' >"$sim/visualcard/card"

QV_TIME_SCALE=4 QV_DEVICE_SIM="$sim" XDG_CACHE_HOME="$work/cache" "$QV_BIN/pagehost" "$QV_DEMO" - <"$work/page-in" >"$work/page-out" {ph}>&- {web}>&- &
pids+=($!)
exec {page}>"$work/page-in"
echo "call PrintUrl \"$url\"" >&$page
echo "wait receipt 2" >&$ph
# printhost answers "ok", or "timeout" after its own three minutes.
answer=""
for _ in $(seq 4000); do answer="$(sed -n '2p' "$work/ph-out")"; [ -n "$answer" ] && break; sleep 0.05; done
card="$sim/visualcard/printed/001.bmp"
for _ in $(seq 2400); do [ -s "$card" ] && break; sleep 0.05; done
exec {page}>&-
page=""
echo "the page: $url"
echo "printhost: $answer"
[ "$answer" = ok ]
echo "jobs" >&$ph
echo "documents receipt" >&$ph
exec {ph}>&-
ph=""
wait "${pids[0]}" 2>/dev/null || true
echo "CUPS jobs (id queue title), then what the receipt printer received:"
tail -n +3 "$work/ph-out" | sed 's/^/  /'
[ "$(tail -n +3 "$work/ph-out" | grep -c ' receipt 小票单据$')" -eq 2 ]
[ "$(tail -n +3 "$work/ph-out" | grep -c ' 200x[0-9]* 203 dpi$')" -eq 2 ]
le32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
le16() { od -An -t u2 -j "$2" -N 2 "$1" | tr -d ' '; }
echo "the card printer printed: $card"
echo "  $(le32 "$card" 18)x$(le32 "$card" 22), $(le16 "$card" 28) bits per pixel, pixels from byte $(le32 "$card" 10)"
grep 'P_ReWriteImageOut' "$sim/visualcard/calls.log" | sed 's/^/  /'
[ "$(le32 "$card" 18)x$(le32 "$card" 22)" = 302x456 ]
