#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time on a seed corpus made at test time.
# Usage: run_fuzz.sh <fuzzer> <seconds> [seed script, called as: script <dir>]
# Crash inputs are left in the working directory (the test's build directory).
set -euo pipefail
fuzzer=$1
seconds=$2
seeds=${3:-}
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
if [ -n "$seeds" ]; then python3 "$seeds" "$corpus"; fi
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$PWD/" -print_final_stats=1 "$corpus" || status=$?
exit "$status"
