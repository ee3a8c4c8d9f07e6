#!/usr/bin/env bash
# The whole test run (CI's and README's second command):
# dependencies, then the dev build with every test and the include check (the layers point
# one way), the asan build with every test, the tsan build with the tests labelled tsan,
# and the fuzz targets for a bounded time each. Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
bash tools/deps.sh
stamp() { date +%s; }
t0=$(stamp)
run_preset() {
  local p="$1"; local s; s=$(stamp)
  echo "== $p: configure and build"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  echo "== $p: tests"
  ctest --preset "$p" -j "${2:-8}"
  echo "== $p: done in $(( $(stamp) - s )) s"
}
run_preset dev 8
echo "== include check"
bash tools/check-includes.sh build/dev
run_preset asan 8
if grep -rqs 'LABELS.*tsan\|tsan' --include=CMakeLists.txt tests; then
  run_preset tsan 4
fi
if compgen -G "tests/fuzz/*/CMakeLists.txt" >/dev/null; then
  run_preset fuzz 4
fi
echo "== all done in $(( $(stamp) - t0 )) s"
