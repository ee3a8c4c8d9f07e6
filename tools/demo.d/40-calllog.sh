#!/usr/bin/env bash
# The call log through the call-log program: Dialwise starts offscreen in the program folder
# (settings, purge, list, as its window does) and prints its list; the demo's call is there.
set -euo pipefail
: "${QV_DEMO:?program folder}"
listing=$(QT_QPA_PLATFORM=offscreen "$QV_DEMO/Dialwise" --list)
echo "Dialwise lists:"
printf '%s\n' "$listing"
grep -qP '^\d+\t呼入\t13800138000\t[-0-9]+ [:0-9]+\t00:01:15\t\S+\.wav$' <<<"$listing" ||
    { echo "Dialwise does not list the demo's call" >&2; exit 1; }
