#!/usr/bin/env bash
# Runs every browser test file, a few at a time: each file starts its own program on
# its own data directory and port, and its own browser, so files do not share state.
# Debian 12's node 18 has no --test-concurrency, hence the plain process pool.
# Each file's output is printed whole when it ends, so outputs never interleave.
set -u
cd "$(dirname "$0")"
: "${QV_BIN:?QV_BIN must name the qvdesk-local binary}"
export QV_BIN
n=$(nproc)
jobs=${E2E_JOBS:-$(( n / 2 ))}
(( jobs < 1 )) && jobs=1
(( jobs > 4 )) && jobs=4
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# Largest files first, so the long ones do not finish last alone.
ls -S -- *.test.mjs | xargs -P "$jobs" -I{} bash -c '
  f=$1; logs=$2
  if node --test "$f" >"$logs/$f.log" 2>&1; then r=ok; else r=FAILED; touch "$logs/$f.failed"; fi
  { echo "=== $f: $r"; cat "$logs/$f.log"; } | flock "$logs" cat' _ {} "$logs"
failed=$(cd "$logs" && ls -- *.failed 2>/dev/null | sed 's/\.failed$//' | tr '\n' ' ')
if [ -n "$failed" ]; then echo "browser tests failed: $failed"; exit 1; fi
echo "every browser test file passed"
