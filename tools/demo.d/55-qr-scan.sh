#!/usr/bin/env bash
# A QR scan at the counter: camera-sim plays the camera and shows a member card's QR code,
# the page starts scanning through the page host and hears ondecodesuccess; the clerk holds up
# a voucher, the page continues and hears the second code; then it stops.
set -euo pipefail
: "${QV_DEMO:?program folder}" "${QV_BIN:?tool folder}"
work=$(mktemp -d)
sim_pid="" host_pid=""
cleanup() {
    exec 3>&- 4<&- 5>&- 2>/dev/null || true
    [ -n "$host_pid" ] && { wait "$host_pid" 2>/dev/null || kill "$host_pid" 2>/dev/null || true; }
    [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
qrencode -s 3 -m 4 -o "$work/card.png" "M:8800123456"
qrencode -s 3 -m 4 -o "$work/voucher.png" "V:2026-0042-50"
mkfifo "$work/sim.in" "$work/sim.out" "$work/page.in"
"$QV_BIN/camera-sim" "$work/cams" <"$work/sim.in" >"$work/sim.out" & sim_pid=$!
exec 3>"$work/sim.in" 4<"$work/sim.out"
sim() { echo "$1" >&3; read -r -t 10 reply <&4; [[ "$reply" == ok* ]] || { echo "camera-sim: $1: $reply" >&2; exit 1; }; }
read -r -t 10 ready <&4
sim 'add "Counter camera"'
sim "show 0 $work/card.png"
QV_CAMERA_SIM="$work/cams" HOME="$work" XDG_CONFIG_HOME="$work/config" "$QV_BIN/pagehost" "$QV_DEMO" - \
    <"$work/page.in" >"$work/page.txt" & host_pid=$!
exec 5>"$work/page.in"
page() { echo "$1" >&5; }
until_seen() {
    for _ in $(seq 1000); do [ "$(grep -c "$1" "$work/page.txt" || true)" -ge "$2" ] && return 0; sleep 0.01; done
    echo "the page never saw $1" >&2; cat "$work/page.txt" >&2; exit 1
}
page "listen ondecodesuccess"
page "call StartDecode"
page "wait ondecodesuccess 10000"
until_seen 'ondecodesuccess' 1
# The voucher in front of the camera; the page goes on once the camera shows it.
sim "show 0 $work/voucher.png"
echo "sent 0" >&3; read -r -t 10 sent <&4
want=$(( ${sent##* } + 5 ))
for _ in $(seq 500); do echo "sent 0" >&3; read -r -t 10 sent <&4; [ "${sent##* }" -ge "$want" ] && break; sleep 0.01; done
page "call ContinueDecode"
page "wait ondecodesuccess 10000"
until_seen 'ondecodesuccess' 2
page "call StopDecode"
exec 5>&-
wait "$host_pid"; host_pid=""
cat "$work/page.txt"
grep -q 'event ondecodesuccess("M:8800123456")' "$work/page.txt" || { echo "no member card" >&2; exit 1; }
grep -q 'event ondecodesuccess("V:2026-0042-50")' "$work/page.txt" || { echo "no voucher" >&2; exit 1; }
