#!/usr/bin/env bash
# tools/check-includes.sh [BUILD_DIR]: the layers point one way. From the compiler's own
# dependency records of a finished build (ninja -t deps; default build/dev), fails when an
# object built from a source outside sim/, tests/ and bench/ includes a header from sim/ or
# tests/, or one built from platform/ includes a header of a subsystem, and names each such
# object and header.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/dev}" && pwd)"
[ -f "$build/.ninja_deps" ] || { echo "check-includes: no dependency records in $build (build it first)" >&2; exit 2; }
ninja -C "$build" -t deps | awk -v root="$root" -v build="$build" '
  # An absolute, normalised path for a dependency path as ninja records it.
  function norm(p,   n, parts, out, i, k) {
    if (substr(p, 1, 1) != "/") p = build "/" p
    n = split(p, parts, "/"); k = 0
    for (i = 1; i <= n; i++) {
      if (parts[i] == "" || parts[i] == ".") continue
      if (parts[i] == "..") { if (k > 0) k--; continue }
      out[++k] = parts[i]
    }
    p = ""
    for (i = 1; i <= k; i++) p = p "/" out[i]
    return p
  }
  function under(p, dir) { return index(p, root "/" dir "/") == 1 }
  function subsystem(p,   i, n, dirs) {
    n = split("plugin linebox poslib qrdecode calllog webpane launcher", dirs, " ")
    for (i = 1; i <= n; i++) if (under(p, dirs[i])) return 1
    return 0
  }
  function report(what) {
    printf "%s (from %s) includes %s\n", obj, substr(src, length(root) + 2), substr(p, length(root) + 2)
    bad[what]++
  }
  /^[^ ].*: #deps/ { obj = $1; sub(/:$/, "", obj); first = 1; next }
  /^    / {
    p = norm(substr($0, 5))
    if (first) {
      src = p; first = 0
      exempt = under(src, "sim") || under(src, "tests") || under(src, "bench")
      layer = under(src, "platform")
      next
    }
    if (!exempt && (under(p, "sim") || under(p, "tests"))) report("sim")
    else if (layer && subsystem(p)) report("platform")
  }
  END {
    if (bad["sim"]) printf "check-includes: %d include(s) of sim/ or tests/ from outside them\n", bad["sim"]
    if (bad["platform"]) printf "check-includes: %d include(s) of a subsystem from platform/\n", bad["platform"]
    if (bad["sim"] || bad["platform"]) exit 1
    print "check-includes: no object outside sim/, tests/ and bench/ includes from sim/ or tests/,"
    print "and none built from platform/ includes from a subsystem"
  }'
