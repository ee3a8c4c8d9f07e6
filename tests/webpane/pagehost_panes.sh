#!/usr/bin/env bash
# The page host program with the pane plug-in: the first element's attributes from --attr,
# further elements with their own MIME type and attributes, and an X window for each.
set -euo pipefail
pagehost="$1"; module="$2"
dir="$(mktemp -d /tmp/qv-panes-XXXXXX)"
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid"; rm -rf "$dir"' EXIT
Xvfb -displayfd 9 -nolisten tcp -screen 0 320x240x24 9>"$dir/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$dir/display")"

script='window 200 100
call GetCurURL "a"
embed application/webpane FID="two words" URL="http://127.0.0.1/b c"
call GetCurURL "two words"
call GetCurURL "a"
window
call GetCurURL "two words"
call SetURL "two words" "http://127.0.0.1/d"
call GetCurURL "two words"
window 0 10
'
set +e
got="$(printf '%s' "$script" | "$pagehost" --mime application/webpane --attr FID=a --attr URL=http://127.0.0.1/a "$module")"
rc=$?
set -e
want='window 200x100
GetCurURL("a") = "http://127.0.0.1/a"
embedded 1
GetCurURL("two words") failed
GetCurURL("a") = "http://127.0.0.1/a"
window 400x300
GetCurURL("two words") = "http://127.0.0.1/b c"
SetURL("two words", "http://127.0.0.1/d") = undefined
GetCurURL("two words") = "http://127.0.0.1/d"
window failed: bad size'
[ "$got" = "$want" ] || { echo "unexpected output:"; echo "$got"; exit 1; }
[ $rc -eq 2 ] || { echo "a failed window command exits $rc"; exit 1; }

set +e
got="$(printf 'window\n' | env -u DISPLAY "$pagehost" --mime application/webpane "$module")"; rc=$?
set -e
[ $rc -eq 2 ] && [ "$got" = "window failed: cannot open the X display" ] || { echo "no display: $rc $got"; exit 1; }
echo ok
