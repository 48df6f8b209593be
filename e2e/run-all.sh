#!/usr/bin/env bash
# Runs every browser test file, a few at a time: each file starts its own program on
# its own data directory and port, and its own browser, so files do not share state.
# Debian 12's node 18 has no --test-concurrency, hence the plain process pool.
# Each file's output is printed whole when it ends, so outputs never interleave.
set -u
cd "$(dirname "$0")"
: "${QV_BIN:?QV_BIN must name the qvdesk-local binary}"
export QV_BIN
# A newer node than Debian 12's guesses that a .js file outside any "type": "module"
# package is an ES module when it holds `export`; node 18 reads it as CommonJS. Where
# node knows the switch, turn the guess off, so a test importing a client module that
# node 18 cannot load fails here too.
if node --no-experimental-detect-module -e 0 >/dev/null 2>&1; then
  export NODE_OPTIONS="${NODE_OPTIONS:+$NODE_OPTIONS }--no-experimental-detect-module"
fi
n=$(nproc)
jobs=${E2E_JOBS:-$(( n / 2 ))}
(( jobs < 1 )) && jobs=1
(( jobs > 4 )) && jobs=4
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# Largest files first, so the long ones do not finish last alone.
ls -S -- *.test.mjs | xargs -P "$jobs" -I{} bash -c '
  f=$1; logs=$2
  # A file that hangs is stopped and reported, so the run always ends.
  timeout -k 10 600 node --test "$f" >"$logs/$f.log" 2>&1; rc=$?
  if [ "$rc" = 0 ]; then r=ok; elif [ "$rc" = 124 ]; then r="FAILED (stopped after 10 minutes)"; else r=FAILED; fi
  [ "$rc" = 0 ] || touch "$logs/$f.failed"
  { echo "=== $f: $r"; cat "$logs/$f.log"; } | flock "$logs" cat' _ {} "$logs"
failed=$(cd "$logs" && ls -- *.failed 2>/dev/null | sed 's/\.failed$//' | tr '\n' ' ')
if [ -n "$failed" ]; then echo "browser tests failed: $failed"; exit 1; fi
echo "every browser test file passed"
