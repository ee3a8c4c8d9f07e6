#!/usr/bin/env bash
# The launcher with a browser of our own first on PATH that records the argument vector it was
# given: the login page in application mode, the command line as its query, in one argument.
set -euo pipefail
work="$(mktemp -d /tmp/qv-launcher-demo.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$QV_BIN/argv_recorder" "$work/bin/chromium"
PATH="$work/bin:$PATH" QV_ARGV_LOG="$work/argv" "$QV_DEMO/launcher" 'shop=8 clerk="li"'
for _ in $(seq 200); do [ -s "$work/argv" ] && break; sleep 0.05; done
echo "the browser was started with:"
sed 's/^/  /' "$work/argv"
grep -qx -- '--app=http://.*/Login.aspx?shop=8 clerk="li"' "$work/argv"
