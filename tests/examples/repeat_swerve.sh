#!/usr/bin/env bash
# The swerve program run again and again, as on a busy machine: counts the runs that printed a
# FAILED line and those that excused a check as held back, and fails if any run failed a check.
# Not a CTest test (it takes minutes); run it beside a load, e.g. pinned to two cores with a
# build on them, and as a user without real-time priority (as root:
# `setpriv --bounding-set=-sys_nice`):
#   taskset -c 6,7 tests/examples/repeat_swerve.sh 60 ./build/examples/robot
#   repeat_swerve.sh RUNS PROGRAM
set -uo pipefail
runs=$1
program=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failed=0
excused=0
for ((run = 1; run <= runs; run++)); do
  "$program" swerve >"$out" 2>&1
  status=$?
  if ((status != 0)) || grep -q "FAILED" "$out"; then
    failed=$((failed + 1))
    echo "== run $run failed (exit status $status):"
    grep -E "FAILED|not checked|passes \(" "$out"
  elif grep -q "not checked" "$out"; then
    excused=$((excused + 1))
    grep "not checked" "$out" | sed "s/^/run $run: /"
  fi
done
echo "$runs runs: $failed failed a check, $excused had a check not made (held back)"
((failed == 0))
