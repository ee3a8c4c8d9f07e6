#!/usr/bin/env bash
# The counter's settings dialog, the scripted back end playing the clerk: the page calls
# ClientSetting, the clerk opens the POS page, picks another port and presses OK. Then the
# lines the dialog wrote: the POS library's KEY:VALUE block and the [Parameter] keys.
set -euo pipefail
steps="$QV_DEMO/settings-steps"
printf 'tab 1\ntext 231 COM2\npress 1\n' > "$steps"
rm -f "$steps.log"
printf 'call ClientSetting\n' | QV_UI="script:$steps" "$QV_BIN/pagehost" "$QV_DEMO"
echo "what the dialog showed, step by step:"
sed 's/^/  /' "$steps.log"
config="$QV_DEMO/Config.ini"
echo "Config.ini, the POS library's block:"
awk '/^\[/ { exit } { print "  " $0 }' "$config" | tr -d '\r'
echo "Config.ini, the POS keys of [Parameter]:"
grep -E '^(TRANSVERSION|APPNAME|COMPORT|POSTYPE|TIMEOUT|PAPERS)=' "$config" | tr -d '\r' | sed 's/^/  /'
grep -q $'^COMPORT:COM2\r$' "$config"
grep -q $'^COMPORT=COM2\r$' "$config"
