#!/usr/bin/env bash
# The page host as a program: a program folder of its own, a script on standard input and in
# a file, one line per result and event, and its exit codes.
set -euo pipefail
pagehost="$1"; out_dir="$2"
dir="$(mktemp -d /tmp/qv-pagehost-XXXXXX)"
trap 'rm -rf "$dir"' EXIT
cp "$out_dir"/*.so "$dir"/
export HOME="$dir" XDG_CONFIG_HOME="$dir/config" QV_KEYS="record:$dir/keys"
export QV_CAMERA_SIM="$dir/no-cameras"  # no camera, whatever the machine has

got="$(printf '# the page\nget GetVersion\ncall OnKeyDown 13\nlisten onmessagealert\ncall StartDecode\npump 1\n' |
  "$pagehost" "$dir")"
want=$'GetVersion = "1.4.0"\nOnKeyDown(13) = undefined\nStartDecode() = false'
[ "$got" = "$want" ] || { echo "unexpected output:"; echo "$got"; exit 1; }
[ "$(cat "$dir/keys")" = $'keydown 13\nkeyup 13' ] || { echo "no key stroke"; exit 1; }

printf 'get GetLineState\nwait onphonecallalert 20\nget GetVersion\n' > "$dir/page.txt"
set +e
got="$("$pagehost" "$dir/npqelvantoplugin.so" "$dir/page.txt")"; rc=$?
set -e
[ $rc -eq 2 ] || { echo "a failed wait exits $rc"; exit 1; }
[ "$got" = $'GetLineState = -7\ntimeout onphonecallalert' ] || { echo "unexpected: $got"; exit 1; }

set +e
got="$(printf 'embed\ncall OpenTLink\ndestroy\nuse 0\nget GetVersion\nuse 1\nget GetVersion\n' | "$pagehost" "$dir")"; rc=$?
set -e
[ $rc -eq 2 ] || { echo "a destroyed object in use exits $rc"; exit 1; }
[ "$got" = $'embedded 1\nOpenTLink() = true\ndestroyed 1\nGetVersion = "1.4.0"\nno object 1' ] ||
  { echo "unexpected: $got"; exit 1; }

set +e
"$pagehost" "$dir/nothing-here" </dev/null 2>/dev/null; rc=$?
"$pagehost" --mime application/x-other "$dir" </dev/null 2>/dev/null; rc2=$?
set -e
[ $rc -eq 1 ] && [ $rc2 -eq 1 ] || { echo "a missing module or MIME type exits $rc / $rc2"; exit 1; }
echo ok
