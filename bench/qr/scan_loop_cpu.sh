#!/usr/bin/env bash
# The scanning loop's CPU use while the camera shows no symbol: the built plug-in in the page
# host scanning camera-sim's frames (blank, or a picture given as the first argument), its
# process's CPU time over a stretch of real time. Figures only.
#   bench/qr/scan_loop_cpu.sh [PICTURE] [SECONDS]     (BUILD=build/dev by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD:-$root/build/dev}"
picture="${1:-}" seconds="${2:-10}"
work=$(mktemp -d)
sim_pid="" host_pid=""
cleanup() {
    exec 3>&- 4<&- 5>&- 2>/dev/null || true
    [ -n "$host_pid" ] && { kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; }
    [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
cp "$build"/out/*.so "$work"/
mkfifo "$work/sim.in" "$work/sim.out" "$work/page.in"
"$build/bin/camera-sim" "$work/cams" --fps 30 <"$work/sim.in" >"$work/sim.out" & sim_pid=$!
exec 3>"$work/sim.in" 4<"$work/sim.out"
read -r -t 10 _ <&4
echo 'add Cam' >&3; read -r -t 10 _ <&4
if [ -n "$picture" ]; then echo "show 0 $picture" >&3; read -r -t 10 _ <&4; fi
QV_CAMERA_SIM="$work/cams" HOME="$work" XDG_CONFIG_HOME="$work" "$build/bin/pagehost" "$work" - \
    <"$work/page.in" >"$work/page.txt" & host_pid=$!
exec 5>"$work/page.in"
echo "call StartDecode" >&5
echo "pump $(( (seconds + 4) * 1000 ))" >&5
sleep 2  # the scan is running
ticks() { awk '{print $14 + $15}' "/proc/$host_pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks); s0=$(date +%s.%N)
sleep "$seconds"
t1=$(ticks); s1=$(date +%s.%N)
grep -q 'StartDecode() = true' "$work/page.txt" || { echo "the scan did not start" >&2; cat "$work/page.txt" >&2; exit 1; }
awk -v t=$((t1 - t0)) -v hz="$hz" -v a="$s0" -v b="$s1" \
    'BEGIN { printf "scanning loop: %.2f%% of one core over %.1f s (CPU %.3f s)\n", 100 * t / hz / (b - a), b - a, t / hz }'
