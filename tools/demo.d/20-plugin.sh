#!/usr/bin/env bash
# The page loads the plug-in by its MIME type and reads its version through the page host.
set -euo pipefail
out="$(printf 'get GetVersion\ncall OpenTLink\n' | "$QV_BIN/pagehost" "$QV_DEMO")"
echo "$out"
grep -qx 'GetVersion = "1.4.0"' <<<"$out"
