#!/usr/bin/env bash
# README's first command: build the system, lay out a program folder with the simulators,
# and run the counter scenario step by step (tools/demo.d/NN-*.sh, in order).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/deps.sh
bash tools/build.sh dev
export QV_OUT="$root/build/dev/out" QV_BIN="$root/build/dev/bin"
export QV_DEMO="$(mktemp -d /tmp/qv-demo.XXXXXX)"
trap 'rm -rf "$QV_DEMO"' EXIT
cp -r "$QV_OUT"/. "$QV_DEMO"/
echo "program folder: $QV_DEMO"
for step in tools/demo.d/*.sh; do
  [ -e "$step" ] || continue
  echo "--- $(basename "$step" .sh)"
  bash "$step"
done
