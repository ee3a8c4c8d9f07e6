#!/usr/bin/env bash
# README's first command: build the system, lay out a program folder with the simulators,
# and run the counter scenario step by step (tools/demo.d/NN-*.sh, in number order). The numbers
# follow the counter's day: a step that reads what an earlier one left in the program folder
# (the call log listed after the call) comes after it, and the settings dialog, which moves the
# POS terminal to another port, after the card sale.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# One step a number, so that the order never rests on the rest of the name.
dups="$(for s in tools/demo.d/*.sh; do b="${s##*/}"; echo "${b%%-*}"; done | sort | uniq -d | tr '\n' ' ')"
[ -z "$dups" ] || { echo "demo: more than one step numbered ${dups% }" >&2; exit 1; }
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
