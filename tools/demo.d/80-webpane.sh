#!/usr/bin/env bash
# Two embedded pages through the pane plug-in (webpane.so, its WebKitGTK view beside it) on a
# private X server, with pages from the web host on loopback: the page script reads both
# addresses by FID, sends one pane elsewhere and reads it again.
set -euo pipefail
work="$(mktemp -d /tmp/qv-pane-demo.XXXXXX)"
pids=()
cleanup() {
  exec {keep}>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
wait_for() {  # a file that a program writes once it is ready
  for _ in $(seq 200); do [ -s "$1" ] && return 0; sleep 0.05; done
  echo "timed out waiting for $1" >&2; return 1
}
Xvfb -displayfd 9 -nolisten tcp -screen 0 1024x768x24 9>"$work/display" 2>/dev/null &
pids+=($!)
wait_for "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"
mkfifo "$work/web-in"
"$QV_BIN/webhost" --port-file "$work/port" <"$work/web-in" >"$work/served" &
pids+=($!)
exec {keep}>"$work/web-in"  # the web host runs while this is open
wait_for "$work/port"
site="http://127.0.0.1:$(cat "$work/port")"

cat >"$work/page.txt" <<PAGE
window 480 320
embed application/webpane FID=news URL=$site/news
window 480 320
call GetCurURL "counter"
call GetCurURL "news"
call SetURL "counter" "$site/members"
call GetCurURL "counter"
PAGE
out="$("$QV_BIN/pagehost" --mime application/webpane --attr FID=counter --attr URL="$site/counter" \
  "$QV_DEMO/webpane.so" "$work/page.txt")"
echo "$out"
grep -qx "GetCurURL(\"counter\") = \"$site/members\"" <<<"$out"
grep -qx "GetCurURL(\"news\") = \"$site/news\"" <<<"$out"
