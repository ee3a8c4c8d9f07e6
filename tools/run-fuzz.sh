#!/usr/bin/env bash
# run-fuzz.sh FUZZER SEED_CORPUS WORK_DIR SECONDS: a bounded libFuzzer run on a copy of the seeds.
set -euo pipefail
fuzzer="$1"; seeds="$2"; work="$3"; secs="$4"
rm -rf "$work"; mkdir -p "$work"
[ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work"
