#!/usr/bin/env bash
# The call log: the program folder holds an empty Data.mdb and the default Config.ini; a call
# is written through the shared store, finished as the plug-in finishes it, and listed.
set -euo pipefail
: "${QV_DEMO:?program folder}" "${QV_BIN:?tool folder}"
db="$QV_DEMO/Data.mdb"
[ -f "$db" ] && [ -f "$QV_DEMO/Config.ini" ] || { echo "Data.mdb or Config.ini missing in $QV_DEMO" >&2; exit 1; }
id=$("$QV_BIN/calldb" "$db" insert 13512345678 呼入)
"$QV_BIN/calldb" "$db" finish-newest 13512345678 00:01:05 "$QV_DEMO/Records/demo.wav"
echo "call $id written; the call log now lists:"
listing=$("$QV_BIN/calldb" "$db" list)
printf '%s\n' "$listing"
grep -q $'^'"$id"$'\t呼入\t13512345678\t.*\t00:01:05\t' <<<"$listing" || { echo "call $id not listed" >&2; exit 1; }
